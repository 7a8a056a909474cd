#!/usr/bin/env bash
# Checks the files the build writes for the package, from the build tree, without installing them.
# Usage: files-test.sh entry FILES_DIR
#        files-test.sh metainfo FILES_DIR PANEL_SCREENSHOTS
#        files-test.sh completions FILES_DIR LUMACK
#        files-test.sh manual FILES_DIR LUMACK
set -euo pipefail
mode=$1 files=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
entry)
  for entry in "$files"/*.desktop; do
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses $entry: $out"
    [[ -z $out ]] || fail "desktop-file-validate warns on $entry: $out"
    grep -qx 'Exec=lumack %u' "$entry" || fail "$entry does not start lumack from PATH with the URL"
    grep -q '^Name\[ko\]=' "$entry" && grep -q '^GenericName\[ko\]=' "$entry" && grep -q '^Comment\[ko\]=' "$entry" \
      || fail "$entry lacks a Korean Name, GenericName or Comment"
  done
  ;;
metainfo)
  metainfo=$(echo "$files"/*.metainfo.xml)
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refuses $metainfo"
  # Every screenshot it shows is one the screenshot script renders.
  QT_QPA_PLATFORM=offscreen "$3" "$work" >/dev/null
  mapfile -t images < <(grep -o '<image>[^<]*</image>' "$metainfo" | sed 's|</image>||; s|.*/||')
  [[ ${#images[@]} -gt 0 ]] || fail "$metainfo shows no screenshot"
  for image in "${images[@]}"; do
    [[ -f $work/$image ]] || fail "$metainfo shows $image, which the screenshot script does not render"
  done
  ;;
completions)
  lumack=$3
  # The commands of `lumack --help` and the options of each command's own help, as the parsers
  # know them (Qt's --help-all aside): every one must be offered where it can stand.
  mapfile -t commands < <("$lumack" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z-]+' | sed 's/^  //')
  [[ ${#commands[@]} -ge 7 ]] || fail "lumack --help lists only: ${commands[*]}"
  source "$files/cli/lumack.bash"
  offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _lumack
    echo "${COMPREPLY[*]}"
  }
  top=" $(offered lumack '') "
  for command in "${commands[@]}"; do
    [[ $top == *" $command "* ]] || fail "bash does not offer the command $command: $top"
    options=$("$lumack" "$command" --help 2>/dev/null | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' \
      | grep -vx -- '--help-all' || true)
    offered_options=" $(offered lumack "$command" --) "
    for option in $options; do
      [[ $offered_options == *" $option "* ]] || fail "bash does not offer $option after $command: $offered_options"
    done
  done
  mkdir -p "$work/data-a" "$work/data-b"
  touch "$work/data-file"
  # Candidates after partial words, option values and a command's own words.
  while IFS='|' read -r words expected; do
    read -r -a line <<<"$words"
    [[ $words == *' ' ]] && line+=('')
    got=$(offered "${line[@]}" | tr ' ' '\n' | sort | xargs)
    expected=$(tr ' ' '\n' <<<"$expected" | sort | xargs)
    [[ $got == "$expected" ]] || fail "bash completes \"$words\" to \"$got\", expected \"$expected\""
  done <<CASES
lumack rep|replay report
lumack --data-dir $work/data-a st|status
lumack report --format |text json svg png
lumack report --format p|png
lumack replay --ids |sequential random
lumack sign-in |google apple kakao
lumack sign-in ka|kakao
lumack sign-in kakao --d|--data-dir
lumack --data-dir $work/data|$work/data-a $work/data-b
lumack report --day |
CASES

  # fish and zsh, each driven as a person types, on the same cases.
  command -v fish >/dev/null || fail "fish is not installed (scripts/deps.sh installs it)"
  command -v zsh >/dev/null || fail "zsh is not installed (scripts/deps.sh installs it)"
  zsh -n "$files/cli/_lumack" || fail "zsh cannot parse $files/cli/_lumack"
  for pair in 'lumack rep|replay report' 'lumack report --format |text json svg png' \
    'lumack sign-in |google apple kakao' 'lumack report --f|--format --from'; do
    words=${pair%%|*}
    want=$(tr ' ' '\n' <<<"${pair#*|}" | sort | xargs)
    got=$(fish --no-config -c "source $files/cli/lumack.fish; complete -C'$words'" | cut -f1 | sort -u | xargs)
    [[ $got == "$want" ]] || fail "fish completes \"$words\" to \"$got\", expected \"$want\""
    got=$(timeout 30 zsh -f "$(dirname "$0")/zsh-complete.zsh" "$files/cli" "$words" | sort -u | xargs)
    [[ $got == "$want" ]] || fail "zsh completes \"$words\" to \"$got\", expected \"$want\""
  done
  ;;
manual)
  lumack=$3
  page=$(MANWIDTH=100 man --warnings -l "$files/cli/lumack.1.gz" 2>"$work/warnings") || fail "man cannot render the page"
  [[ ! -s $work/warnings ]] || fail "man warns on the page: $(cat "$work/warnings")"
  # Every command and option the program's help names is in the page.
  mapfile -t commands < <("$lumack" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z-]+' | sed 's/^  //')
  for command in "${commands[@]}"; do
    grep -qE "^ {7}$command( |$)" <<<"$page" || fail "the manual page does not describe $command"
    for option in $("$lumack" "$command" --help 2>/dev/null | grep -oE '^ +(-[a-z], )?--[a-z-]+' \
      | grep -oE -- '--[a-z-]+' | grep -vxE -- '--help(-all)?'); do
      grep -qE "^ +$option( |$)" <<<"$page" || fail "the manual page does not describe $option of $command"
    done
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
