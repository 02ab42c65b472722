#!/usr/bin/env bash
# Builds the daemon and starts it from a demo install directory (demo/ in the
# repository): the binary with a ready config/ beside it, high ports, one shared folder
# with a few files and one account. Run as root (the daemon writes /var/run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
demo="$root/demo"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF -DZK_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target dovraftpsvr dovractl

if [ -x "$demo/dovraftpsvr" ]; then
    "$demo/dovraftpsvr" -stop >/dev/null 2>&1 || true
    sleep 1
fi
mkdir -p "$demo/config" "$demo/share" "$demo/backup"
cp build/dovraftpsvr "$demo/dovraftpsvr"
[ -f "$demo/share/hello.txt" ] || echo "Hello from the Dovra demo share." >"$demo/share/hello.txt"
[ -f "$demo/share/random.bin" ] || head -c 1048576 /dev/urandom >"$demo/share/random.bin"

cat >"$demo/config/set.ini" <<INI
[DovraSvrSet]
Ipv4_Enable=1
Ipv6_Enable=1
Port_Service=2121
Port_Serviceipv6=2121
Port_FixDataConnect=2120
Port_FixDataConnectIPV6=2120
Port_DataBasic=30000
Http_serviceport=8080
Http_serviceportipv6=8080
User_Max=32
Log_Level=100
INI

cat >"$demo/config/myshare.txt" <<SHARE
# level:level2:marker * name * directory
0 * share * $demo/share
SHARE

cat >"$demo/config/myaccount.ini" <<ACCOUNT
[User_admin]
Active_Mode=1
Access_Level=9
Access_upload=1
User_Name=demo
Pass_Word=demo-password
Backup_dir=$demo/backup
ACCOUNT

if "$demo/dovraftpsvr"; then
    echo "dovraftpsvr runs from $demo (log: $demo/config/xlog.txt)."
    echo "Connect: ftp://demo:demo-password@127.0.0.1:2121/ (account demo, password demo-password;"
    echo "         log in as demo.back to write into $demo/backup)"
    echo "Stop it: $demo/dovraftpsvr -stop"
else
    echo "dovraftpsvr failed to start; see $demo/config/xlog.txt and the system log." >&2
    exit 1
fi
