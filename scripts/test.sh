#!/usr/bin/env bash
# Installs what is missing, checks the sources, builds the project and runs every test:
#  1. the layer rules and the clang-format layout (reported at the end, so that one run
#     shows every result);
#  2. the unit and end-to-end tests of the normal build (warnings are errors);
#  3. a clang build that checks the lock annotations, one minute of fuzzing of the
#     command processor and half a minute of the HTTP request-head parser;
#  4. the unit and end-to-end tests again under AddressSanitizer with
#     UndefinedBehaviorSanitizer;
#  5. the threaded unit tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
started=$SECONDS

scripts/install-deps.sh

echo "== Layer rules and clang-format layout"
failed_checks=()
python3 scripts/check_layers_test.py || failed_checks+=("self-test of scripts/check_layers.py")
scripts/check_layers.py || failed_checks+=("layer rules (scripts/check_layers.py)")
scripts/format.sh --check || failed_checks+=("clang-format layout (scripts/format.sh)")

echo "== Build and test (release with debug info)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=ON -DZK_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" -L unit
# The end-to-end tests use fixed machine-wide names and some fixed ports: run them after
# the unit tests, one at a time.
ctest --test-dir build --output-on-failure -L e2e

echo "== clang: lock annotations and fuzzing of the command processor and the HTTP head"
# -Wthread-safety checks the annotations of base/thread_annotations.h in every library,
# the daemon and the tool; the unit tests are left to the other builds. The fuzzer runs
# with AddressSanitizer and UndefinedBehaviorSanitizer; its corpus stays in the build
# tree so that each run starts from what the last one reached, and an input that
# crashes or hangs (over 10 s) is kept there and fails the test command.
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZK_SANITIZE=address -DZK_FUZZ=ON -DZK_THREAD_SAFETY=ON -DZK_WERROR=ON \
    -DZK_E2E_TESTS=OFF >/dev/null
cmake --build build-clang -j"$jobs" --target dovraftpsvr dovractl command_fuzz http_request_fuzz
mkdir -p build-clang/fuzz/corpus build-clang/fuzz/findings
if ! build-clang/tests/command_fuzz -max_total_time=60 -timeout=10 -print_final_stats=1 \
        -artifact_prefix=build-clang/fuzz/findings/ build-clang/fuzz/corpus \
        >build-clang/fuzz/last-run.log 2>&1; then
    tail -n 60 build-clang/fuzz/last-run.log
    echo "The command fuzzer found a fault; the input is in build-clang/fuzz/findings/" >&2
    exit 1
fi
grep -E '^Done|stat::number_of_executed_units' build-clang/fuzz/last-run.log || true
# The HTTP request head: splitting, request line, map URL and range, with their own
# corpus and findings beside the command fuzzer's.
mkdir -p build-clang/fuzz-http/corpus build-clang/fuzz-http/findings
if ! build-clang/tests/http_request_fuzz -max_total_time=30 -timeout=10 -print_final_stats=1 \
        -dict=tests/fuzz/http_request_fuzz.dict -artifact_prefix=build-clang/fuzz-http/findings/ \
        build-clang/fuzz-http/corpus \
        >build-clang/fuzz-http/last-run.log 2>&1; then
    tail -n 60 build-clang/fuzz-http/last-run.log
    echo "The HTTP request fuzzer found a fault; the input is in build-clang/fuzz-http/findings/" >&2
    exit 1
fi
grep -E '^Done|stat::number_of_executed_units' build-clang/fuzz-http/last-run.log || true

echo "== Unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=address -DZK_E2E_TESTS=ON \
    -DZK_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit
# The daemon runs detached, so its sanitizer reports go to files, one per process; any
# file there after the suite is a finding. The daemon leaves through _exit, which skips
# the leak check; the short-lived stop requests and the tool still get one.
reports=$(mktemp -d /tmp/dovra-e2e-sanitizer.XXXXXX)
e2e_status=0
ASAN_OPTIONS="detect_leaks=1 log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1 log_path=$reports/ubsan" \
    ctest --test-dir build-asan --output-on-failure -L e2e || e2e_status=$?
if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
        echo "---- sanitizer report $report"
        cat "$report"
    done
    echo "The daemon or a tool reported the errors above during the end-to-end tests" >&2
    exit 1
fi
rmdir "$reports"
[ "$e2e_status" -eq 0 ] || exit "$e2e_status"

echo "== Threaded unit tests under ThreadSanitizer"
# The foundation, the logs, the firewall, the broker, the server object and the FTP
# control and data sides (listener, readers, session threads, data connections) are
# where the service's threads meet; their tests run under ThreadSanitizer.
tsan_tests=(test_base test_log test_guard test_broker test_core test_ftp test_ftpdata test_http test_tasks)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=thread -DZK_E2E_TESTS=OFF \
    -DZK_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
for test in "${tsan_tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$test" --gtest_brief=1
done

elapsed=$((SECONDS - started))
if [ ${#failed_checks[@]} -gt 0 ]; then
    printf 'Failed source checks (their output is at the top):\n' >&2
    printf '  %s\n' "${failed_checks[@]}" >&2
    echo "== Tests passed, source checks failed ($((elapsed / 60)) min $((elapsed % 60)) s)" >&2
    exit 1
fi
echo "== All tests and checks passed ($((elapsed / 60)) min $((elapsed % 60)) s in $root)"
