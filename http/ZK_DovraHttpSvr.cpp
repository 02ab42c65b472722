#include "http/ZK_DovraHttpSvr.h"

ZK_DovraHttpSvr::ZK_DovraHttpSvr() = default;

ZK_DovraHttpSvr::~ZK_DovraHttpSvr() { stop(); }

bool ZK_DovraHttpSvr::start(const Settings&, const HttpStartPlan&, int* code) {
    *code = kHttpStartBadSettings;
    return false;
}

void ZK_DovraHttpSvr::stop() { started.store(false, std::memory_order_release); }

bool ZK_DovraHttpSvr::is_running() const { return false; }

void ZK_DovraHttpSvr::register_memory_test(const MapAddress&) {}

std::string ZK_DovraHttpSvr::memoryTestUrl() { return "ffffffffffffffff/fx_0_0.m_e_m_null"; }

int32_t ZK_DovraHttpSvr::status(char*, size_t size) { return size < 1000 ? -1 : 0; }
int32_t ZK_DovraHttpSvr::activeSessions() { return 0; }
int32_t ZK_DovraHttpSvr::reservedSessions() { return 0; }
int32_t ZK_DovraHttpSvr::activeSessionsOf(bool) { return 0; }
int64_t ZK_DovraHttpSvr::lastListenerStop(bool) const { return 0; }
