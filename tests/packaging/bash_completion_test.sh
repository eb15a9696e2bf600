#!/usr/bin/env bash
# The bash completion written at build time offers what zm-host's help lists: every subcommand,
# a subcommand's options, and the values an option or argument takes, also after '='.
# Usage: bash_completion_test.sh COMPLETION_FILE ZM_HOST
set -euo pipefail
completion=$1
zm_host=$2
# shellcheck source=/dev/null
source "$completion"
complete_words() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  _zm_host
  echo "${COMPREPLY[*]}"
}
subcommands=$("$zm_host" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' | tr '\n' ' ')
failed=0
# words typed | the completions wanted
table=(
  "zm-host |${subcommands% }"
  "zm-host --plugin p.so st|status"
  "zm-host status HAILO8|HAILO8 HAILO8L HAILO8_A0"
  "zm-host run m.json --device HAILO15|HAILO15H HAILO15M"
  "zm-host run m.json --tr|--trace"
  "zm-host run m.json --trace = de|detailed"
  "zm-host trace-export --fr|--from"
  "zm-host info --js|--json"
)
for row in "${table[@]}"; do
  IFS='|' read -r typed wanted <<<"$row"
  read -r -a words <<<"$typed"
  [[ $typed == *' ' ]] && words+=("")
  got=$(complete_words "${words[@]}")
  if [ "$got" != "$wanted" ]; then
    echo "FAILED: '$typed' completes to '$got', not '$wanted'"; failed=1
  fi
done
exit $failed
