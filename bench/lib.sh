# Shared by the bench scripts (sourced). Sets ROOT, PEERS and BUILD, and gives
# bench_server_binary TARGET: builds TARGET in Release in BUILD (unless SKIP_BUILD=1)
# and prints the path of the program to run (SERVER overrides it).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PEERS="$ROOT/../shared/peers"
BUILD="${BUILD_DIR:-$ROOT/build-bench}"

bench_server_binary() {
    local target="$1"
    if [ -z "${SKIP_BUILD:-}" ]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DB64_BENCH=ON \
            -DB64_TESTS=OFF >/dev/null
        cmake --build "$BUILD" --target "$target" -j2 >/dev/null
    fi
    echo "${SERVER:-$BUILD/bench/$target}"
}
