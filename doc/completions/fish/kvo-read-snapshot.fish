# fish completion for kvo-read-snapshot: the options, the --period words, user
# names and files for --output; the forms of a time for --from and --to.
# Loaded by fish from vendor_completions.d when the command is completed.

complete -c kvo-read-snapshot -f
complete -c kvo-read-snapshot -s h -l help -d 'Print the list of options and exit'
complete -c kvo-read-snapshot -s V -l version -d 'Print the program name and version and exit'
complete -c kvo-read-snapshot -l from -x -d 'Start of time range (YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], @UNIX-TIME, HH:MM[:SS], -/+DURATION or a word)' -a "now\t'This moment' today\t'Midnight today'
    yesterday\t'Midnight yesterday' tomorrow\t'Midnight tomorrow'"
complete -c kvo-read-snapshot -l since -x -d 'Start of time range, as --from (YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], @UNIX-TIME, HH:MM[:SS], -/+DURATION or a word)' -a "now\t'This moment' today\t'Midnight today'
    yesterday\t'Midnight yesterday' tomorrow\t'Midnight tomorrow'"
complete -c kvo-read-snapshot -l to -x -d 'End of time range (YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], @UNIX-TIME, HH:MM[:SS], -/+DURATION or a word)' -a "now\t'This moment' today\t'Midnight today'
    yesterday\t'Midnight yesterday' tomorrow\t'Midnight tomorrow'"
complete -c kvo-read-snapshot -l until -x -d 'End of time range, as --to (YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], @UNIX-TIME, HH:MM[:SS], -/+DURATION or a word)' -a "now\t'This moment' today\t'Midnight today'
    yesterday\t'Midnight yesterday' tomorrow\t'Midnight tomorrow'"
# Each period with the time it covers, in place of the option's own description.
complete -c kvo-read-snapshot -s p -l period -x -d 'Time period to display, ending now' -a "today\t'Since midnight'
    yesterday\t'Yesterday, midnight to midnight' 5m\t'The last 5 minutes' 1h\t'The last hour'
    1d\t'The last 24 hours'"
complete -c kvo-read-snapshot -l timestamp -x -d 'Show snapshot at this exact Unix time'
# The accounts of the snapshot store: only an account with snapshots can be
# asked for with --id or -u, and only a reader of the store (root, as a rule)
# sees them.
function __kvo_read_snapshot_store_uids
    for dir in /var/kvo/snapshots/*/
        string match -rq '^[0-9]+$' -- (basename $dir); and basename $dir
    end
end
function __kvo_read_snapshot_store_users
    set -l uids (__kvo_read_snapshot_store_uids)
    test (count $uids) -gt 0; and getent passwd $uids | cut -d: -f1
end
complete -c kvo-read-snapshot -l id -x -a '(__kvo_read_snapshot_store_uids)' -d 'Filter by KVO ID'
complete -c kvo-read-snapshot -s u -l user -x -a '(__kvo_read_snapshot_store_users)' -d 'Filter by username'
complete -c kvo-read-snapshot -s l -l list -d 'List available snapshots (do not show content)'
complete -c kvo-read-snapshot -s o -l output -r -F -d 'Output file (default: stdout)'
complete -c kvo-read-snapshot -s j -l json -d 'Output in JSON format'
complete -c kvo-read-snapshot -l compact -d 'Truncate SQL queries to 200 chars'
complete -c kvo-read-snapshot -l snap-sql-item -x -d 'Return a single SQL query by index (requires --timestamp and --json)'
complete -c kvo-read-snapshot -l stats -d 'Show statistics summary'
complete -c kvo-read-snapshot -l summary -d 'One row per account: incidents, snapshots, first and last time'
complete -c kvo-read-snapshot -l openmetrics -d 'With --summary: OpenMetrics text for a textfile collector'
complete -c kvo-read-snapshot -l digest -d 'Show what each incident was made of: faults, processes, SQL, HTTP'
complete -c kvo-read-snapshot -l top -x -d 'Entries of each --digest list (default 5; 0: all)'
complete -c kvo-read-snapshot -l json-lines -d 'Output each snapshot as one compact JSON object per line'
complete -c kvo-read-snapshot -s f -l follow -d 'Keep running and print each snapshot as it lands'
complete -c kvo-read-snapshot -l cursor-file -r -F -d 'Print only what follows the position saved in FILE, then save the new one'
complete -c kvo-read-snapshot -l late-window -x -d 'How long after the time in its name a snapshot may land and still be printed' -a "10m 1h 6h 1d"
