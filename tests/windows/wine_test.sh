#!/usr/bin/env bash
# Runs the Windows build of rewhen under Wine on real files, non-interactively, in a fresh
# Wine prefix, with the cases that apply there.
# Usage: wine_test.sh REWHEN.EXE HOLD_OPEN.EXE NATIVE-REWHEN
set -u
exe=$(realpath "$1")
holder=$(realpath "$2")
native=$(realpath "$3")

work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1; umount "$work/ntfs" 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
export LANG=C.UTF-8 LC_ALL=C.UTF-8
wineboot --init >/dev/null 2>&1 </dev/null
passed=0
failed=0

check() {  # check DESCRIPTION COMMAND...: passes when the command succeeds
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}

# run ARGS...: runs rewhen.exe in $files; sets status and out (output with CRs kept).
run() {
    out=$(cd "$files" && wine "$exe" "$@" </dev/null 2>"$work/stderr"; echo "status=$?")
    status=${out##*status=}
    out=${out%status=*}
}

mtime() { stat -c %Y "$files/$1"; }
atime() { stat -c %X "$files/$1"; }
fresh() {  # fresh NAME...: files with known old stamps
    for name in "$@"; do
        printf 'contents of %s\n' "$name" >"$files/$name"
        touch -d '2010-11-12 13:14:15.5' "$files/$name"
    done
}
files="$work/files"
mkdir -p "$files/sub"

# Screens: exactly the native texts, written as Windows text (every line end CR LF).
for args in "" "LICENSE"; do
    # shellcheck disable=SC2086
    run $args
    want=$("$native" $args; echo "status=$?")
    check "screen '$args': status" [ "$status" = "${want##*status=}" ]
    printf '%s' "$out" | tr -d '\r' >"$work/got"
    printf '%s' "${want%status=*}" >"$work/want"
    check "screen '$args': text" cmp -s "$work/got" "$work/want"
    crlf=$(printf '%s' "$out" | grep -c $'\r$')
    lines=$(printf '%s' "$out" | grep -c '')
    check "screen '$args': CR LF line ends" [ "$crlf" -eq "$lines" ]
    check "screen '$args': nothing on standard error" [ ! -s "$work/stderr" ]
done

# A typed date and time into each stamp that Wine keeps.
fresh a.txt b.TXT other.dat
run '*.txt' wdate 01-20-96 14:30:01
check "wdate: status 0" [ "$status" = 0 ]
check "wdate: silent" [ -z "$out" ]
check "wdate: a.txt" [ "$(mtime a.txt)" = 822148200 ]
check "wdate: b.TXT matches without regard to case" [ "$(mtime b.TXT)" = 822148200 ]
check "wdate: other.dat untouched" [ "$(mtime other.dat)" = "$(date -d '2010-11-12 13:14:15' +%s)" ]
# Wine itself moves the last-access stamp of a file that it opens for writing (even when no
# stamp is set at all), so that rewhen leaves it alone is checked on Linux, not here.
run a.txt ADATE 12-25-95 23:59:59
check "adate: status 0" [ "$status" = 0 ]
check "adate: a.txt" [ "$(atime a.txt)" = "$(date -d '1995-12-25 23:59:58Z' +%s)" ]

# From the current time.
fresh now.txt
start=$(date +%s)
run now.txt wdate current
end=$(date +%s)
check "current: status 0" [ "$status" = 0 ]
check "current: not before the run" [ "$(mtime now.txt)" -ge $((start - 2)) ]
check "current: not after the run" [ "$(mtime now.txt)" -le "$end" ]
check "current: an even second" [ $(($(mtime now.txt) % 2)) = 0 ]

# A copy between stamps.
fresh copy.txt
run copy.txt adate wdate
check "copy: status 0" [ "$status" = 0 ]
check "copy: last write into last access" [ "$(atime copy.txt)" = "$(date -d '2010-11-12 13:14:14Z' +%s)" ]

# The creation stamp. Wine accepts a new creation time but does not keep it: it reports the
# Linux birth time. So only what it keeps is checked: the run succeeds and the other stamps
# stay as they were.
fresh created.txt
run created.txt cdate 07-04-99 10:00:00
check "cdate: status 0" [ "$status" = 0 ]
check "cdate: last write untouched" [ "$(mtime created.txt)" = "$(date -d '2010-11-12 13:14:15Z' +%s)" ]
echo "note: Wine keeps no creation time of its own; the creation stamp itself is not checked here"

# A file held open with no sharing by another program.
fresh held.txt
(cd "$files" && wine "$holder" held.txt ready release </dev/null >/dev/null 2>&1 &)
for _ in $(seq 1 500); do [ -e "$files/ready" ] && break; sleep 0.02; done
check "holder started" [ -e "$files/ready" ]
run held.txt wdate 01-20-96 14:30:00
check "held: status 8" [ "$status" = 8 ]
check "held: message" [ "$out" = $'DosOpen returned 32\r\n' ]
check "held: untouched" [ "$(mtime held.txt)" = "$(date -d '2010-11-12 13:14:15Z' +%s)" ]
touch "$files/release"

# A date that does not exist.
fresh bad.txt
run bad.txt wdate 02-30-96
check "invalid date: status 9" [ "$status" = 9 ]
check "invalid date: message" [ "$out" = $'DosSetfileInfo returned 87\r\n' ]

# A directory part, with either separator; the same name in the current directory stays.
fresh same.txt sub/same.txt
for pattern in 'sub\s*.txt' 'sub/same.txt'; do
    touch -d '2010-11-12 13:14:15' "$files/sub/same.txt"
    run "$pattern" wdate 01-20-96 14:30:00
    check "directory part '$pattern': status 0" [ "$status" = 0 ]
    check "directory part '$pattern': sub/same.txt" [ "$(mtime sub/same.txt)" = 822148200 ]
    check "directory part '$pattern': ./same.txt untouched" [ "$(mtime same.txt)" != 822148200 ]
done

# Names beyond the ANSI code page, typed as the pattern; hidden files (Wine hides dot files).
fresh 'über-日本.txt' .hidden.txt
run 'über*' wdate 01-20-96 14:30:00
check "unicode name: status 0" [ "$status" = 0 ]
check "unicode name: changed" [ "$(mtime 'über-日本.txt')" = 822148200 ]
run '*' wdate 01-21-96 14:30:00
check "hidden: status 0" [ "$status" = 0 ]
check "hidden: .hidden.txt untouched" [ "$(mtime .hidden.txt)" != "$(date -d '1996-01-21 14:30:00Z' +%s)" ]
run 'nothing*' wdate current
check "no match: status 4" [ "$status" = 4 ]
check "no match: the message" [ "$out" = $'No more files\r\n' ]
run 'missing.txt' wdate current
check "no such file: status 2" [ "$status" = 2 ]
check "no such file: the message" [ "$out" = $'File not found\r\n' ]
run 'nodir\x*' wdate current
check "no such directory: status 3" [ "$status" = 3 ]
check "no such directory: the message" [ "$out" = $'Path not found\r\n' ]

# Exactly the entry the search delivered is opened: names that end in a dot or a space, and
# names spelled like devices, are files like any other. Every file of the directory is checked:
# the ones named changed, no other.
old=$(date -d '2010-11-12 13:14:15Z' +%s)
y2000=$(date -d '2000-01-01 12:00:00Z' +%s)
only_changed() {  # only_changed WHAT NAME...: in $files, NAME... at $y2000, every other at $old
    local what=$1 name wanted
    shift
    for name in "$files"/*; do
        name=${name##*/}
        wanted=$old
        for changed in "$@"; do [ "$name" = "$changed" ] && wanted=$y2000; done
        check "$what: '$name' $([ "$wanted" = "$y2000" ] && echo changed || echo untouched)" \
            [ "$(mtime "$name")" = "$wanted" ]
    done
}
fresh_set() {  # fresh_set NAME...: $files holds these files only, all dated $old
    rm -rf "$files"
    mkdir -p "$files"
    fresh "$@"
}
fresh_set report report. other
run 'rep*' wdate 01-01-100 12:00:00
check "report and report.: status 0" [ "$status" = 0 ]
check "report and report.: the message" [ -z "$out" ]
only_changed "report and report." report report.
for name in report. 'note.txt ' aux.txt nul.log com1.log CON; do
    fresh_set "$name" other
    run "$name" wdate 01-01-100 12:00:00
    check "'$name' by its name: status 0" [ "$status" = 0 ]
    check "'$name' by its name: the message" [ -z "$out" ]
    only_changed "'$name' by its name" "$name"
done
fresh_set aux.txt nul.log com1.log CON 'trail. ' other.dat
run '*' wdate 01-01-100 12:00:00
check "device names by a pattern: status 0" [ "$status" = 0 ]
check "device names by a pattern: the message" [ -z "$out" ]
only_changed "device names by a pattern" aux.txt nul.log com1.log CON 'trail. ' other.dat

# "*.*" is every name on Windows, also one without a dot; a final ".*" matches no dot at all.
fresh_set README a.txt b.tar.gz .hidden
run '*.*' wdate 01-01-100 12:00:00
check "*.*: status 0" [ "$status" = 0 ]
only_changed "*.*" README a.txt b.tar.gz
fresh_set report report.txt other
run 'rep*.*' wdate 01-01-100 12:00:00
only_changed "rep*.*" report report.txt
# A final "." is "no extension", as at the command prompt.
fresh_set README a a.txt b.tar.gz
run '*.' wdate 01-01-100 12:00:00
check "*.: status 0" [ "$status" = 0 ]
only_changed "*." README a
# A file used as a directory is a path not found, as a missing directory is.
fresh_set a.txt
for pattern in 'a.txt\*' 'a.txt\b.txt' 'a.txt/b*'; do
    run "$pattern" wdate 01-01-100 12:00:00
    check "'$pattern': status 3" [ "$status" = 3 ]
    check "'$pattern': the message" [ "$out" = $'Path not found\r\n' ]
done
only_changed "a file used as a directory"

# A path longer than 260 characters, through the verbatim form (Wine has no such limit, so
# only that the form works is seen here), and the manifest that declares long paths.
deep=$files
for i in $(seq 1 12); do deep=$deep/directory-of-twenty-$i; done
mkdir -p "$deep"
printf 'x' >"$deep/far.txt"
touch -d '2010-11-12 13:14:15Z' "$deep/far.txt"
relative=${deep#"$files"/}
check "a long path is longer than 260 characters" [ "${#relative}" -gt 260 ]
run "$relative/*.txt" wdate 01-01-100 12:00:00
check "a long path: status 0" [ "$status" = 0 ]
check "a long path: the message" [ -z "$out" ]
check "a long path: changed" [ "$(stat -c %Y "$deep/far.txt")" = "$y2000" ]
check "the manifest declares long paths" grep -q '<ws2:longPathAware>true</ws2:longPathAware>' "$exe"

# Local time by the rules of each stamp's own year, as the Linux build has it: the United
# States moved their clock changes in 2007, south-eastern Australia in 2008. Wine takes its
# zone from TZ when its server starts.
zone_case() {  # zone_case ZONE DATE TIME UTC
    wineserver -k >/dev/null 2>&1
    fresh_set f
    out=$(cd "$files" && TZ=$1 wine "$exe" f wdate "$2" "$3" </dev/null 2>/dev/null; echo "status=$?")
    check "$1 $2 $3: status 0" [ "${out##*status=}" = 0 ]
    check "$1 $2 $3: stored as $4 UTC" [ "$(mtime f)" = "$(date -d "$4Z" +%s)" ]
    wineserver -k >/dev/null 2>&1
}
zone_case America/New_York 10-30-105 10:00:00 '2005-10-30 15:00:00'
zone_case America/New_York 03-20-106 12:00:00 '2006-03-20 17:00:00'
zone_case America/New_York 07-04-124 12:00:00 '2024-07-04 16:00:00'
zone_case Australia/Sydney 03-30-107 12:00:00 '2007-03-30 02:00:00'
zone_case Australia/Sydney 03-30-109 12:00:00 '2009-03-30 01:00:00'
# Pyongyang kept UTC+8:30 from 2015 to 2018: the stamp's year, not today's UTC+9.
zone_case Asia/Pyongyang 06-15-116 12:00:00 '2016-06-15 03:30:00'
# A zone that the system has no yearly rules for (a POSIX rule in TZ): its one rule is used.
zone_case ABC-3:17 01-15-124 12:00:00 '2024-01-15 08:43:00'
# Lord Howe Island's clocks move by half an hour, and Wine has no yearly rules for it either
# (the instant it stores is by its own idea of the zone, an hour's move): a time is stored,
# and a copy between stamps is a copy, never status 0 with nothing done.
wineserver -k >/dev/null 2>&1
fresh_set f
out=$(cd "$files" && TZ=Australia/Lord_Howe wine "$exe" f wdate 01-15-124 12:00:00 </dev/null 2>/dev/null; echo "status=$?")
check "Lord_Howe typed time: status 0" [ "${out##*status=}" = 0 ]
check "Lord_Howe typed time: stored" [ "$(mtime f)" != "$old" ]
out=$(cd "$files" && TZ=Australia/Lord_Howe wine "$exe" f adate wdate </dev/null 2>/dev/null; echo "status=$?")
check "Lord_Howe copy: status 0" [ "${out##*status=}" = 0 ]
check "Lord_Howe copy: last write into last access" [ "$(atime f)" = "$(mtime f)" ]
wineserver -k >/dev/null 2>&1

# "current" is the system's local time, whatever TZ the command prompt has set.
for zone in EST5EDT JST-9; do
    fresh_set now.txt
    start=$(date +%s)
    (cd "$files" && wine cmd /c "set TZ=$zone&& $(winepath -w "$exe") now.txt wdate current" \
        </dev/null >/dev/null 2>&1)
    end=$(date +%s)
    check "current with TZ=$zone set: not before the run" [ "$(mtime now.txt)" -ge $((start - 2)) ]
    check "current with TZ=$zone set: not after the run" [ "$(mtime now.txt)" -le "$end" ]
done
echo "note: Wine cannot create a name with an unpaired surrogate; its conversion is tested in windows_tests"

# Names of 255 UTF-16 units, up to 765 bytes of UTF-8, on an NTFS volume (the Linux file
# systems here hold 255 bytes): changed like any other. Needs root to mount the volume.
if [ "$(id -u)" = 0 ] && command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null; then
    ntfs=$work/ntfs
    mkdir -p "$ntfs"
    truncate -s 16M "$work/ntfs.img"
    mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1
    if ntfs-3g "$work/ntfs.img" "$ntfs"; then
        long=
        for _ in $(seq 251); do long=$long$(printf '\346\227\245'); done
        long=$long.txt
        files=$ntfs
        fresh "$long" a.txt
        run '*.txt' wdate 01-01-100 12:00:00
        check "names of 255 units: status 0" [ "$status" = 0 ]
        check "names of 255 units: the message" [ -z "$out" ]
        check "names of 255 units: the long one changed" [ "$(mtime "$long")" = "$y2000" ]
        check "names of 255 units: the short one changed" [ "$(mtime a.txt)" = "$y2000" ]
        wineserver -k >/dev/null 2>&1
        umount "$ntfs"
    else
        echo "note: the NTFS volume could not be mounted; names of 255 units are not checked here"
    fi
else
    echo "note: not root or ntfs-3g missing; names of 255 units are not checked here"
fi

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
