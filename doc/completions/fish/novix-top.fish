# fish completion for novix-top: the options, the --order-by words and user
# names. Loaded by fish from vendor_completions.d when the command is completed.

complete -c novix-top -f
complete -c novix-top -s h -l help -d 'Print the list of options and exit'
complete -c novix-top -s V -l version -d 'Print the program name and version and exit'
complete -c novix-top -s j -l json -d 'Return data in JSON format'
complete -c novix-top -l format -x -d 'Report format' -a "json\t'The JSON document, as --json'
    table\t'An aligned table for people' openmetrics\t'OpenMetrics text for Prometheus'"
complete -c novix-top -l wide -d 'In a table, show every figure, each number exact'
complete -c novix-top -l live -d 'Show the table at a terminal, redrawn as the data changes'
complete -c novix-top -l output -r -F -d 'Write the report to FILE, replacing it atomically'
complete -c novix-top -l hide-mysql -d "Don't show MySQL related info"
complete -c novix-top -s u -l username -x -a '(__fish_complete_users)' -d 'Show users whose name contains the text'
complete -c novix-top -s r -l for-reseller -x -a '(__fish_complete_users)' -d 'Show only this reseller and its users'
complete -c novix-top -s d -l domain -x -d 'Show users whose domain contains the text'
complete -c novix-top -l near-limit -x -d 'Keep the users at or above PERCENT of any limit'
complete -c novix-top -l top-each -x -d 'Keep the top N consumers of each figure'
complete -c novix-top -s m -l max -x -a "all\t'Every user'" -d 'Show up to N records (default 25), or all'
# Each word with what it sorts by, in place of the option's own description.
complete -c novix-top -s o -l order-by -x -d 'Sort order (default cpu)' -a "cpu\t'CPU usage (the default)'
    mysql_cpu\t'MySQL CPU usage' io\t'I/O throughput' mysql_io\t'MySQL I/O' iops\t'I/O operations'
    ep\t'Entry processes' nproc\t'Number of processes' pmem\t'Physical memory'"
complete -c novix-top -l domains -d 'Include per-domain usage for isolated accounts'
