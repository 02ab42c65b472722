// The FTPS commands answered by the reader: AUTH (TLS or SSL) upgrades the control
// connection, PBSZ and PROT set the protection of later data connections. CCC and CDC
// are refused with the basic commands: there is no way back to clear text.
// Thread contract: the family's reader, on a session it owns (work is WORK_NONE).
#pragma once

struct CommandContext;
class ZK_DovraFtpSvr;

// True when the family offers FTPS: its Ftpssl_Ipv4 / Ftpssl_Ipv6 is above 0 and its
// TLS context exists. FEAT and SITE AUTH answer after it.
[[nodiscard]] bool ftps_available(const ZK_DovraFtpSvr& server, bool ipv6);

// Runs AUTH, PBSZ or PROT (ctx.code).
void runTlsCommand(CommandContext& ctx);
