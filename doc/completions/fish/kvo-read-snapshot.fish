# fish completion for kvo-read-snapshot: the options, the --period words, user
# names and files for --output; the forms of a time for --from and --to.
# Loaded by fish from vendor_completions.d when the command is completed.

complete -c kvo-read-snapshot -f
complete -c kvo-read-snapshot -s h -l help -d 'Print the list of options and exit'
complete -c kvo-read-snapshot -s V -l version -d 'Print the program name and version and exit'
complete -c kvo-read-snapshot -l from -x -d 'Start of time range (YYYY-MM-DD [HH:MM], YYYY-MM-DDTHH:MM or @UNIX-TIME)'
complete -c kvo-read-snapshot -l to -x -d 'End of time range (YYYY-MM-DD [HH:MM], YYYY-MM-DDTHH:MM or @UNIX-TIME)'
complete -c kvo-read-snapshot -s p -l period -x -a 'today yesterday 5m 1h 1d' -d 'Time period to display, ending now'
complete -c kvo-read-snapshot -l timestamp -x -d 'Show snapshot at this exact Unix time'
complete -c kvo-read-snapshot -l id -x -d 'Filter by KVO ID'
complete -c kvo-read-snapshot -s u -l user -x -a '(__fish_complete_users)' -d 'Filter by username'
complete -c kvo-read-snapshot -s l -l list -d 'List available snapshots (do not show content)'
complete -c kvo-read-snapshot -s o -l output -r -F -d 'Output file (default: stdout)'
complete -c kvo-read-snapshot -s j -l json -d 'Output in JSON format'
complete -c kvo-read-snapshot -l compact -d 'Truncate SQL queries to 200 chars'
complete -c kvo-read-snapshot -l snap-sql-item -x -d 'Return a single SQL query by index (requires --timestamp and --json)'
complete -c kvo-read-snapshot -l stats -d 'Show statistics summary'
complete -c kvo-read-snapshot -l json-lines -d 'Output each snapshot as one compact JSON object per line'
complete -c kvo-read-snapshot -s f -l follow -d 'Keep running and print each snapshot as it lands'
complete -c kvo-read-snapshot -l cursor-file -r -F -d 'Print only what follows the position saved in FILE, then save the new one'
