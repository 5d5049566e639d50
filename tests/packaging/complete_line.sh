# Completes one command line as bash would on a Tab at its end, in a fresh
# non-interactive shell with bash-completion loaded, and the completion file
# found where bash-completion looks for it (on demand, by command name).
# Prints `complete -p` of the command, then the candidates, one per line.
#
#   bash --norc --noprofile complete_line.sh COMPLETIONS_PARENT_DIR LINE
user_dir=$1
line=$2
. /usr/share/bash-completion/bash_completion
BASH_COMPLETION_USER_DIR=$user_dir
command=${line%% *}
__load_completion "$command" || { echo "no completion found for $command" >&2; exit 1; }
complete -p "$command"

# Bash splits the line into words at blanks and at "=", which is its own word.
read -ra COMP_WORDS <<<"${line//=/ = }"
[[ $line == *[\ =] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
function=$(complete -p "$command" | sed -E 's/.* -F ([^ ]+) .*/\1/')
"$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort
