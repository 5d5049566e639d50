# Completes one command line as zsh would on a Tab at its end: the line and a
# Tab are typed into an interactive zsh in a pseudo-terminal of the zpty
# module (no terminal needed), the completion functions of FUNCTIONS_DIR found
# through $fpath by compinit. Prints what the Tab offered, one "word: W" or
# "message: M" line each, sorted, and then what the shell wrote to its
# standard error meanwhile, as "error: E" lines.
#
#   zsh -f complete_line.zsh FUNCTIONS_DIR WORK_DIR LINE
zmodload zsh/zpty || exit 1
functions_dir=$1 work=$2 line=$3
offered=$work/zsh-offered errors=$work/zsh-errors
rm -f $offered $errors
cat >$work/zsh-setup <<SETUP
PS1= RPS1= PROMPT_EOL_MARK=
# A long list of matches is shown without asking first, which would wait
# for an answer nobody types.
LISTMAX=100000
fpath=(${(q)functions_dir} \$fpath)
autoload -Uz compinit && compinit -u -d ${(q)work}/zcompdump
zstyle ':completion:*' format '%d'
zstyle ':completion:*' insert-tab false
bindkey '^I' complete-word
# Every word and message the completion functions offer goes to a file too.
compadd() {
  if (( \${@[(I)-[OAD]]} )); then builtin compadd "\$@"; return; fi
  local -a hits
  local i
  for (( i = 1; i < \$#; i++ )); do
    [[ \${@[i]} == -[xX] ]] && print -r -- "message: \${@[i+1]}" >>${(q)offered}
  done
  builtin compadd -A hits "\$@"
  (( \$#hits )) && print -rl -- "word: "\${^hits} >>${(q)offered}
  builtin compadd "\$@"
}
# The shell ends once the Tab's completion is done.
comppostfuncs=(exit)
SETUP
zpty shell "zsh -f -i 2>${(q)errors}"
zpty -w shell "source ${(q)work}/zsh-setup"
zpty -w -n shell "$line"$'\t'
# Up to ten seconds for the shell to start, complete and end.
integer tries
for (( tries = 0; tries < 200; tries++ )); do
  zpty -t shell || break
  zpty -r -t shell chunk 2>/dev/null
  sleep 0.05
done
zpty -t shell && print -r -- "error: no end of the completion within ten seconds"
zpty -d shell
[[ -e $offered ]] && sort -u $offered
[[ -s $errors ]] && sed 's/^/error: /' $errors
true
