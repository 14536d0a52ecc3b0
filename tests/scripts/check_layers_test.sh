#!/usr/bin/env bash
# scripts/check-layers on a temporary copy of the tree: the tree as it is
# passes; each row adds one scratch file with one include, runs the script
# and takes the file away again. A refused include fails the run and is
# named by file and line.
#   check_layers_test.sh <source tree>
set -euo pipefail

root=$(cd "${1:?usage: check_layers_test.sh <source tree>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"
cp "$root/scripts/check-layers" "$work/scripts/"
cp -r "$root/src" "$work/src"

angle_re='<([^>]+)>'
failed=0
out=
got=

# Runs the copy's script: got is pass or fail, out what it said.
run() {
  if out=$("$work/scripts/check-layers" 2>&1); then got=pass; else got=fail; fi
}

# row <pass|fail> <scratch file> <its one line>
row() {
  local want=$1 file=$2 text=$3
  mkdir -p "$(dirname "$work/$file")"
  printf '%s\n' "$text" >"$work/$file"
  run
  rm "$work/$file"
  if [[ $got != "$want" ]]; then
    echo "FAIL: $file holding '$text': wanted $want, got $got"
    echo "$out"
    failed=1
  elif [[ $want == fail && $out != *"$file:1: "* ]]; then
    echo "FAIL: $file holding '$text' failed without naming $file:1"
    echo "$out"
    failed=1
  elif [[ $want == fail && $text =~ $angle_re && $out != *"<${BASH_REMATCH[1]}>"* ]]; then
    echo "FAIL: $file holding '$text' failed without naming the header"
    echo "$out"
    failed=1
  else
    echo "ok: $want: $file holding '$text'"
  fi
}

run
if [[ $got != pass ]]; then
  echo "FAIL: the tree as it is does not pass"
  echo "$out"
  exit 1
fi

# System headers above the platform, in every layer above it and in the
# spellings an include may take.
row fail src/receiver/scratch.cpp '#include <unistd.h>'
row fail src/receiver/scratch.cpp '#include <fcntl.h>'
row fail src/runtime/scratch.cpp '#include <sys/stat.h>'
row fail src/ports/scratch.h '#include <netinet/in.h>'
row fail src/device/scratch.h '  #  include <sys/socket.h>'
row fail src/model/scratch.cpp '#include<termios.h>'
row fail src/station/scratch.cpp '#include <poll.h>'
row fail src/listeners/scratch.cpp '#include <pthread.h>'
row fail src/gnss/scratch.cpp '#include <arpa/inet.h>'
row fail src/demo/scratch.cpp '#include <dirent.h>'
row fail src/api/scratch.cpp '#include <dlfcn.h>  // for dlopen'
row fail src/receiver/scratch.def '#include <linux/serial.h>'
# The platform may; standard and library headers are not the system's; a
# commented-out include is no include.
row pass src/platform/scratch.cpp '#include <unistd.h>'
row pass src/platform/scratch.h '#include <sys/socket.h>'
row pass src/receiver/scratch.cpp '#include <cstdio>'
row pass src/receiver/scratch.cpp '#include <sodium.h>'
row pass src/receiver/scratch.cpp '#include <boost/any.hpp>'
row pass src/receiver/scratch.cpp '// #include <unistd.h>'
# The layer order itself.
row fail src/platform/scratch.cpp '#include "receiver/messages.h"'
row fail src/ports/scratch.h '#include "device/device_base.h"'
row fail src/nowhere/scratch.cpp '#include "platform/trace.h"'
row pass src/api/scratch.cpp '#include "platform/trace.h"'
# The Bluetooth manager sits below the device core, the connection
# strategies above it, the GNSS session above the listeners and services.
row fail src/bluetooth/scratch.h '#include "device/device_base.h"'
row pass src/bluetooth/scratch.h '#include "ports/port.h"'
row pass src/autoconnect/scratch.cpp '#include "device/connect_strategy.h"'
row fail src/autoconnect/scratch.cpp '#include "receiver/kvl_receiver.h"'
row pass src/session/scratch.cpp '#include "listeners/position_listener.h"'
row fail src/gnss/scratch.cpp '#include "session/gnss_session.h"'

# An allowed pair passes; the same header elsewhere, or another header in
# the same file, still fails.
sed -i 's|^allowed=($|allowed=(\n  src/ports/scratch.h:sys/socket.h  # a scratch pair|' "$work/scripts/check-layers"
grep -q 'src/ports/scratch.h:sys/socket.h' "$work/scripts/check-layers" || {
  echo "FAIL: the allow list of the copy could not be written"
  exit 1
}
row pass src/ports/scratch.h '#include <sys/socket.h>'
row fail src/ports/scratch.h '#include <sys/ioctl.h>'
row fail src/ports/other.h '#include <sys/socket.h>'

exit "$failed"
