/*
 * Defines the service-thread table that start and stop both walk, one row per ServiceThread in
 * start order, giving each thread its entry, its start-failure text, how stop wakes it (queue
 * message, closing its wait object, or shutting down its family's listening socket) and whether
 * start creates it. Every row but the mail sender's is started at start. A compile-time check
 * keeps the rows in enum order.
 */
#include "core/service_threads.h"

#include "core/disk_job_worker.h"
#include "core/periodic_duties.h"
#include "core/search_pool_thread.h"
#include "core/timer_backup_thread.h"
#include "ftp/control_reader.h"
#include "ftp/ftp_listener.h"
#include "mail/report_thread.h"

// clang-format off
constexpr ServiceThreadRow kServiceThreads[THREAD_COUNT] = {
    {THREAD_SEARCH_POOL, searchPoolMain, "Error: failed to start pool daemon thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, true},
    {THREAD_DISK_JOBS, diskJobWorkerMain, "Error: failed to start disk io daemon thread\r\n",
     WAKE_BY_QUEUE, -1, true},
    {THREAD_READER_IPV4, ftpReaderMainIpv4, "Error: failed to start ipv4 daemon thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, true},
    {THREAD_LISTENER_IPV4, ftpListenerMainIpv4, "Error: failed to start ipv4 listen thread\r\n",
     WAKE_BY_SOCKET, kFamilyIpv4, true},
    {THREAD_READER_IPV6, ftpReaderMainIpv6, "Error: failed to start ipv6 daemon thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, true},
    {THREAD_LISTENER_IPV6, ftpListenerMainIpv6, "Error: failed to start ipv6 listen thread\r\n",
     WAKE_BY_SOCKET, kFamilyIpv6, true},
    {THREAD_TIMER_BACKUP, timerBackupMain, "Error: failed to start timer backup thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, true},
    {THREAD_PERIODIC, periodicDutiesMain, "Error: failed to start periodic duty thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, true},
    {THREAD_MAIL_SENDER, mailSenderMain, "Error: failed to start sendmail thread\r\n",
     WAKE_BY_WAIT_OBJECT, -1, false},
};
// clang-format on

namespace {

// Checks at compile time that row t names thread t, since start and stop index the table by
// ServiceThread value; a reordered or missing row fails the static_assert below instead of waking
// or starting the wrong thread.
constexpr bool tableInThreadOrder() {
    for (int thread = 0; thread < THREAD_COUNT; ++thread) {
        if (kServiceThreads[thread].thread != thread) return false;
    }
    return true;
}
static_assert(tableInThreadOrder(), "kServiceThreads is indexed by ServiceThread");

}  // namespace
