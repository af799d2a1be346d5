# Shared by scripts/build and scripts/test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

run_setup() {
  if [ "$(id -u)" -eq 0 ]; then "$root/scripts/setup"; else sudo "$root/scripts/setup"; fi
}

# configure_and_build <dir> [cmake args...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir"
}

windows_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release)
linux_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
