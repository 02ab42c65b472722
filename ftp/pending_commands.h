// Commands of the dialect that this build does not serve yet. They pass their gate
// like every other command and are then answered "500 Unknown command\r\n"; the
// session thread refuses the orders behind them the same way. A code leaves this list
// in the change that brings its command.
#pragma once

#include "ftp/command_codes.h"

constexpr int kCommandsNotServedYet[] = {
    CMD_SHUT, CMD_SITE, CMD_SKEY, CMD_VERS, CMD_Q256,
    CMD_F256, CMD_GBBS, CMD_ABBS, CMD_DBBS, CMD_LMPF, CMD_LMPX, CMD_GLMP, CMD_GIP6, CMD_UMAP,
    CMD_RMAP, CMD_NEWU, CMD_NMAL, CMD_RESP, CMD_CCHK, CMD_MODC, CMD_DLOG,
    CMD_FSLS, CMD_HSLS, CMD_SNAP, CMD_MAPF, CMD_MAPX, CMD_HTTP, CMD_INFO, CMD_INFM,
    CMD_HINF, CMD_KILL, CMD_SUDO, CMD_ROOT, CMD_CIPW, CMD_SNMF, CMD_XLST, CMD_XGET, CMD_XSET,
    CMD_VFLS, CMD_VHLS, CMD_VFCL, CMD_VFUL, CMD_VBLS, CMD_MAPS, CMD_WNLS, CMD_WLLS, CMD_FDLS,
    CMD_FULS, CMD_RSPC, CMD_T256, CMD_TECC, CMD_POWR,
    CMD_JKEY, CMD_STOM, CMD_RETM, CMD_TEST, CMD_BKUP, CMD_LDIR,
    CMD_LFIL, CMD_SAVS, CMD_GHOT, CMD_AHOT, CMD_GTOP, CMD_ATOP, CMD_CINT, CMD_NEXP,
};

constexpr bool isServedYet(int code) {
    for (int pending : kCommandsNotServedYet) {
        if (pending == code) return false;
    }
    return code >= 0 && code < kCommandCodes;
}
