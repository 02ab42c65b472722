#!/usr/bin/env python3
"""Checks that the sources keep their layers: dependencies point down, only base/ calls the OS.

Usage: scripts/check_layers.py [source root]   (default: the repository root)

Reports each violation as path:line and exits 1 when there is any:
  - an include of ours that points up the layer table, or into core/ other than its
    interface headers, or into core/ from a service header;
  - an include across the ftp/ and ftpdata/ seam outside the places that may cross it;
  - a system call or system header outside base/ (tests/ may use the OS directly).
Python 3 standard library only. The call check blanks comments and strings and knows
member calls from free calls, but it reads text, not C++: a free function of ours that
shares a name with a system call is reported too (rename it or move it to base/), and a
file that declares its own close() is trusted to mean that one by an unqualified close().
"""
import os
import re
import sys

# The ftp/ headers ftpdata/ may include: the session record with its release helpers
# and log writer, and the shared steps every command uses (replies, codes, the work
# order hand-off, path rules, command protection, visitor lists, session wake-ups).
# Never grow it lightly: the data side must not reach into the control side's logic.
FTPDATA_MAY_INCLUDE_FROM_FTP = (
    "ftp/FtpSession.h",
    "ftp/joint_codes.h",
    "ftp/session_release.h",
    "ftp/session_log.h",
    "ftp/reply.h",
    "ftp/command_codes.h",
    "ftp/command_processor.h",
    "ftp/virtual_path.h",
    "ftp/session_table.h",
    "ftp/command_protect.h",
    "ftp/visitor_lists.h",
)
# The two dispatchers hand work to the data side; no other ftp/ file includes ftpdata/.
FTP_FILES_THAT_MAY_INCLUDE_FTPDATA = ("ftp/command_processor.cpp", "ftp/session_thread.cpp")

# The core/ headers a service's .cpp may include; everything else in core/ is the
# server object's own machinery (start, stop, housekeeping, jobs).
CORE_INTERFACE = (
    "core/ZK_DovraFtpSvr.h",  # the server object a service reaches back into
    "core/ThreadControl.h",   # the stop and running flags the server hands each thread
    "core/version.h",         # version constants for greetings and reports
)

BELOW_SERVICES = ("base", "log", "config")
SERVICES = ("ftp", "ftpdata", "broker", "guard", "mail", "http", "tasks")
SERVICE_ROW = (BELOW_SERVICES + SERVICES, CORE_INTERFACE)
ALL_FOLDERS = BELOW_SERVICES + SERVICES + ("core", "client", "tools", "app")

# folder -> (folders it may include, single headers it may include beyond those).
LAYERS = {
    "base": (("base",), ()),
    "log": (("base", "log"), ()),
    "config": (("base", "log", "config"), ()),
    "guard": (("base", "log", "config", "guard"), ()),
    **{service: SERVICE_ROW for service in SERVICES if service != "guard"},
    "core": (BELOW_SERVICES + SERVICES + ("core",), ()),
    "client": (BELOW_SERVICES + ("client",), ("ftp/login_proof.h", "ftp/joint_codes.h")),
    "tools": (BELOW_SERVICES + ("client", "tools"), ("ftp/login_proof.h", "ftp/joint_codes.h")),
    "app": (("app", "core", "base"), ()),
}
# Not product code: the tests use the OS directly; the rest holds no C++.
SKIPPED_FOLDERS = ("tests", "bench", "scripts", "demo")

# Operating-system interfaces that only base/ calls or includes.
SYSTEM_CALLS = """
    socket socketpair bind listen accept accept4 connect send sendto sendmsg recv recvfrom
    recvmsg shutdown setsockopt getsockopt getsockname getpeername getaddrinfo
    gethostbyname inet_ntoa inet_ntop inet_pton select poll epoll_create1 epoll_ctl
    epoll_wait msgget msgsnd msgrcv msgctl sem_open sem_close sem_post sem_wait
    sem_timedwait sem_unlink pthread_create pthread_detach pthread_join pthread_kill
    pthread_sigmask fopen fdopen freopen fclose open openat creat read write pread pwrite
    close dup dup2 pipe pipe2 splice sendfile fcntl ioctl unlink rename remove mkdir rmdir
    opendir readdir closedir stat lstat fstat access chmod chown truncate ftruncate fsync
    link symlink utime utimes daemon fork execv execvp execve waitpid kill signal
    sigaction syslog openlog closelog localtime gmtime strerror sleep usleep nanosleep
    getpid setsid mmap munmap OPENSSL_thread_stop
""".split()
SYSTEM_HEADER = re.compile(
    r"^(sys/|netinet/|arpa/|linux/)|^(pthread|semaphore|unistd|fcntl|dirent|netdb|syslog|"
    r"poll|mqueue)\.h$|^(thread|filesystem|fstream)$")
# A word before the name that still makes it a call, not a declaration.
CALL_KEYWORDS = {"return", "co_return", "else", "do", "case", "throw", "not", "and", "or"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CALL = re.compile(r"\b(" + "|".join(SYSTEM_CALLS) + r")\s*\(")
QUALIFIER = re.compile(r"(\w*)\s*::\s*$")
LAST_WORD = re.compile(r"(\w+)\s*$")
# A variable of ours by a call's name, such as a function pointer "Reader read = now;".
OWN_VARIABLE = re.compile(r"\b(?:\w+|[*&>])\s+(" + "|".join(SYSTEM_CALLS) + r")\s*[=;{]")
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'',
                   re.S)


def blank(text):
    """The text with comments and string and character literals turned into spaces
    (newlines kept, so line numbers stay)."""
    return TOKEN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def include_violation(path, folder, target):
    if target.startswith("ftp/") and folder == "ftpdata":
        if target not in FTPDATA_MAY_INCLUDE_FROM_FTP:
            return f"ftpdata/ may include only the allowed ftp/ headers, not {target}"
    if target.startswith("ftpdata/") and folder == "ftp":
        if path not in FTP_FILES_THAT_MAY_INCLUDE_FTPDATA:
            return f"only the ftp/ dispatchers may include ftpdata/ ({target})"
    folders, headers = LAYERS[folder]
    if target in headers and target.startswith("core/") and path.endswith(".h"):
        return f"a header includes {target}: forward-declare the server object instead"
    if target.split("/")[0] in folders or target in headers:
        return None
    return f"{folder}/ must not include {target}"


def classify_calls(code):
    """(line, name, kind) for each "name(" of the call list; kind is "call", "own" (a
    declaration or a definition of ours by that name) or "member"."""
    for match in CALL.finditer(code):
        name, before = match.group(1), code[:match.start()].rstrip()
        qualifier = QUALIFIER.search(before)
        scope = qualifier.group(1) if qualifier else None
        word = LAST_WORD.search(before) if qualifier is None else None
        line = code.count("\n", 0, match.start()) + 1
        if before.endswith((".", "->")) or (scope == "std" and name == "remove"):
            yield line, name, "member"  # an object's member, or the std algorithm
        elif scope not in (None, "", "std") or (word and word.group(1) not in CALL_KEYWORDS):
            yield line, name, "own"  # "bool ZK_Log::close()", "bool open(const char* path)"
        else:
            yield line, name, "call"


def call_violations(code, paired_code):
    # A class that declares its own close() or read() calls it unqualified inside its
    # members: such names count as ours throughout the file and its paired header.
    own = {name for text in (code, paired_code) for _, name, kind in classify_calls(text)
           if kind == "own"}
    own |= set(OWN_VARIABLE.findall(code + paired_code))
    for line, name, kind in classify_calls(code):
        if kind == "call" and name not in own:
            yield line, f"system call {name}()"


def read_text(root, path):
    try:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def paired_header(path):
    return path[:-len(".cpp")] + ".h" if path.endswith(".cpp") else ""


def file_violations(root, path):
    folder = path.split("/")[0]
    if folder not in LAYERS:
        return [(1, f"{folder}/ has no row in the layer table of {os.path.basename(__file__)}")]
    text = read_text(root, path)
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        include = INCLUDE.match(line)
        if not include:
            continue
        kind, target = include.groups()
        if kind == "<" and SYSTEM_HEADER.search(target) and folder != "base":
            found.append((number, f"system header <{target}> outside base/"))
        if kind == '"':
            target = target if "/" in target else os.path.dirname(path) + "/" + target
            if target.split("/")[0] in ALL_FOLDERS:
                message = include_violation(path, folder, target)
                found += [(number, message)] if message else []
    if folder != "base":
        found += call_violations(blank(text), blank(read_text(root, paired_header(path))))
    return found


def source_files(root):
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        # A build tree may have any name: a CMakeCache.txt gives it away.
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build", "__"))
                         and not (rel == "." and d in SKIPPED_FOLDERS)
                         and not os.path.exists(os.path.join(top, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and rel != ".":
                yield os.path.join(rel, name).replace(os.sep, "/")


def find_violations(root):
    return [f"{path}:{line}: {message}" for path in source_files(root)
            for line, message in sorted(file_violations(root, path))]


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    violations = find_violations(os.path.abspath(root))
    for violation in violations:
        print(violation)
    if violations:
        print(f"check_layers: {len(violations)} violation(s) of the layer rules",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
