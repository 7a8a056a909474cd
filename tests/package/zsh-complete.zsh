#!/bin/zsh -f
# Prints, one a line, the candidates an interactive zsh offers for the command line WORDS with the
# completion functions of FOLDER on its $fpath and nothing of the user's configuration.
# Usage: zsh -f zsh-complete.zsh FOLDER WORDS
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell 'PROMPT= ; RPROMPT='
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Every candidate passes through compadd; the markers are split so that the shell's echo of these
# lines never reads as one.
zpty -w shell 'compadd () { local -a hits; builtin compadd -O hits "$@"; local h; for h in $hits; do print -r -- "<""candidate>$h"; done; builtin compadd "$@" }'
zpty -w shell 'finished () { print -r -- "<""finished>" }'
zpty -w shell 'zstyle ":completion:*" menu no; comppostfuncs=(finished)'
zpty -w shell "$2"$'\t'
while zpty -r shell line; do
  [[ $line == *'<finished>'* ]] && break
  if [[ $line == *'<candidate>'* ]]; then
    candidate=${line##*<candidate>}
    print -r -- "${candidate//[$'\r\n']/}"
  fi
done
zpty -d shell
