#!/usr/bin/env bash
# Checks the direction of every #include under src/ against the order of the rooms: a file may
# include headers of its own room and of the rooms below it, never of a room above it or of a
# sibling of the same height (the two backends; the command line and the user interface). Only the
# Linux platform folder sees its own headers, and only src/main.cpp sees both tops.
# Prints each offending line and exits 1; silent and 0 when every include runs downwards.
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rHn --include='*.h' --include='*.cpp' '^#include "[^"]*/' src | awk -F: '
function room(path) {
  if (path ~ /^signals\//) return "signals"
  if (path ~ /^outbox\//) return "outbox"
  if (path ~ /^backend\/supabase\//) return "backend/supabase"
  if (path ~ /^backend\/local\//) return "backend/local"
  if (path ~ /^backend\//) return "backend"
  if (path ~ /^delivery\//) return "delivery"
  if (path ~ /^sources\//) return "sources"
  if (path ~ /^account\//) return "account"
  if (path ~ /^platform\//) return "platform"
  if (path ~ /^shell\//) return "shell"
  if (path ~ /^report\//) return "report"
  if (path ~ /^app\//) return "app"
  if (path ~ /^cli\//) return "cli"
  if (path ~ /^ui\//) return "ui"
  if (path == "main.cpp") return "main"
  return ""
}
BEGIN {
  height["signals"] = 0; height["outbox"] = 1; height["backend"] = 2; height["backend/supabase"] = 3
  height["backend/local"] = 3; height["delivery"] = 4; height["sources"] = 5; height["account"] = 6
  height["platform"] = 7; height["shell"] = 8; height["report"] = 9; height["app"] = 10; height["cli"] = 11
  height["ui"] = 11; height["main"] = 12
  bad = 0
}
{
  file = $1; sub(/^src\//, "", file)
  line = $0; sub(/^[^:]*:[^:]*:/, "", line)
  included = line; sub(/^#include "/, "", included); sub(/".*$/, "", included)
  from = room(file); to = room(included)
  if (from == "" || to == "") next
  problem = ""
  if (from != to && height[to] >= height[from])
    problem = "the " to " room is not below the " from " room"
  else if (included ~ /^platform\/linux\// && file !~ /^platform\/linux\//)
    problem = "only the Linux platform folder includes its headers; use the interfaces of platform/"
  if (problem != "") {
    printf "%s:%s: %s (%s)\n", $1, $2, line, problem
    bad = 1
  }
}
END { exit bad }
'
