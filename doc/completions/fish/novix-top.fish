# fish completion for novix-top: the options, the --order-by words and user
# names. Loaded by fish from vendor_completions.d when the command is completed.

complete -c novix-top -f
complete -c novix-top -s h -l help -d 'Print the list of options and exit'
complete -c novix-top -s V -l version -d 'Print the program name and version and exit'
complete -c novix-top -s j -l json -d 'Return data in JSON format'
complete -c novix-top -l format -x -a 'json table openmetrics' -d 'Report format'
complete -c novix-top -l wide -d 'In a table, show every figure'
complete -c novix-top -l output -r -F -d 'Write the report to FILE, replacing it atomically'
complete -c novix-top -l hide-mysql -d "Don't show MySQL related info"
complete -c novix-top -s u -l username -x -a '(__fish_complete_users)' -d 'Show users whose name contains the text'
complete -c novix-top -s r -l for-reseller -x -a '(__fish_complete_users)' -d 'Show only this reseller and its users'
complete -c novix-top -s d -l domain -x -d 'Show users whose domain contains the text'
complete -c novix-top -s m -l max -x -a 'all' -d 'Show up to N records (default 25), or all'
complete -c novix-top -s o -l order-by -x -a 'cpu mysql_cpu io mysql_io iops ep nproc pmem' -d 'Sort order (default cpu)'
complete -c novix-top -l domains -d 'Include per-domain usage for isolated accounts'
