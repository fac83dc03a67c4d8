# Sourced by scripts/install-deps, scripts/test, scripts/main-job and
# scripts/fuzz: how they find the local store's tools and how they configure
# build/ and build-checks/, each the same way wherever it is used.

# The project's own Python environment, which scripts/install-deps makes when
# the machine has no suitable moto_server of its own.
project_venv="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.venv"

# The local store is moto_server: moto with its server extra, 5.2 or newer (the
# conditional writes of publish need it); the main job also uses boto3. Looks
# on PATH, in pyenv's shims, then in the project's environment. On success the
# folder of that Python's own scripts is first on PATH (a pyenv shim costs
# every start of moto_server the better part of a second) and STORE_PYTHON is
# that Python.
find_store_tools() {
  local dir server python bin
  for dir in "" "${PYENV_ROOT:-$HOME/.pyenv}/shims" "$project_venv/bin"; do
    if [ -z "$dir" ]; then
      server=$(command -v moto_server 2>/dev/null) || continue
    else
      server=$dir/moto_server
    fi
    python=$(dirname "$server")/python3
    [ -x "$server" ] && [ -x "$python" ] || continue
    bin=$("$python" - 2>/dev/null <<'PY'
import os, sys
from importlib.metadata import version
for name in ("boto3", "flask", "flask-cors"):
    version(name)
major, minor = (int(part) for part in version("moto").split(".")[:2])
if (major, minor) < (5, 2):
    raise SystemExit(1)
print(os.path.dirname(sys.executable))
PY
) || continue
    if [ -x "$bin/moto_server" ] && [ -x "$bin/python3" ]; then
      python=$bin/python3
      server=$bin/moto_server
    fi
    PATH="$(dirname "$server"):$PATH"
    export PATH
    STORE_PYTHON=$python
    return 0
  done
  return 1
}

# build/ as the tests and the main job configure it: the same options for both,
# so that neither builds again what the other built; the compiler cache when
# there is one. On a CI machine (CI set) the debug information is line tables
# only: nobody debugs the objects of a CI run, a failure's backtrace still
# names the function, file and line, and the compiler generates the same code
# whatever the level of debug information; it takes a quarter off the time
# of each compile.
configure_build() {
  local debug=-g
  if [ -n "${CI:-}" ]; then debug=-g1; fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $debug -DNDEBUG" $(compiler_cache) "$@"
}

# build-checks/: one clang-19 build with AddressSanitizer and UndefinedBehavior-
# Sanitizer everywhere and fuzzing coverage in the library's objects. It builds
# the program, the tests (the sanitized suite of scripts/test) and the fuzzers
# (scripts/fuzz), which share those objects.
configure_checks() {
  cmake -S . -B build-checks -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
    -DTOVIK_SANITIZE=ON -DTOVIK_FUZZ=ON -DTOVIK_BUILD_BENCH=OFF $(compiler_cache) "$@"
}

# Sanitizer reports of the clang build (tests and fuzzers) are symbolized by
# clang 19's own symbolizer: an older llvm-symbolizer on PATH fails with its
# runtime, which leaves reports without function names and the leak checker's
# suppressions by function name without effect.
if [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi

compiler_cache() {
  if command -v ccache >/dev/null 2>&1; then echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
}
