# fish completion for rewhen: file names and "license" for <file>, the stamp keywords for
# <datefield>, and the source keywords for <date>. A typed date or time is left to the user.
# fish offers a keyword whatever the case of what is typed, as rewhen accepts them.
complete -c rewhen -f
complete -c rewhen -n 'test (count (commandline -opc)) -eq 1' -F -a license
complete -c rewhen -n 'test (count (commandline -opc)) -eq 2' -a 'cdate adate wdate'
complete -c rewhen -n 'test (count (commandline -opc)) -eq 3' -a 'current cdate adate wdate'
