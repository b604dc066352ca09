#!/usr/bin/env bash
# Installs what is missing, builds the report server and starts it in the foreground:
# it listens on 127.0.0.1:8080 and keeps its data in server-data/ at the repository's
# root (the server's own defaults, taken relative to the root). Arguments go on to the
# server, e.g. --config packaging/mtrkorvane-server.toml or --listen 127.0.0.1:9090;
# --help lists them. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target mtrkorvane-server -j"$(nproc)"
exec ./build/bin/mtrkorvane-server "$@"
