#!/usr/bin/env bash
# Installs what is missing, builds the project and runs every test: the unit and
# end-to-end tests of the normal build, then the unit tests again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the threaded unit tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

echo "== Build and test (release with debug info)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" -L unit
# The end-to-end tests use fixed machine-wide names and some fixed ports: run them after
# the unit tests, one at a time.
ctest --test-dir build --output-on-failure -L e2e

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=address -DZK_E2E_TESTS=OFF -DZK_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit

echo "== Threaded unit tests under ThreadSanitizer"
# The foundation, the logs, the firewall, the broker and the server object are where the
# service's threads meet; their tests run under ThreadSanitizer.
tsan_tests=(test_base test_log test_guard test_broker test_core)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZK_SANITIZE=thread -DZK_E2E_TESTS=OFF -DZK_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
for test in "${tsan_tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$test" --gtest_brief=1
done
echo "== All tests passed"
