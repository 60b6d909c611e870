// The built-in help document. The option lookup (-?:X) finds an entry by its first line, four
// spaces, "-" and the letter, and takes it up to the two empty lines that end it; so no
// other line starts that way, and every entry ends with two empty lines.
// Tested by tests/viewer/help_test.cpp.
#include "viewer/help.h"

// Holds the whole help text as one constant character array and exports its length beside it.
// option_help in help.cpp scans the bytes from the start of the array up to that length, so the
// layout of the text works as an index: line feeds, leading spaces and empty lines decide what a
// lookup finds and where it stops. Nothing is built or changed at run time, and no call order is
// needed. An edit to the wording is therefore also an edit to the data that -?:X searches.
const char help_document[] = R"HELP(SCANVALE: SEARCH AND REPLACE IN MANY FILES AT ONCE

Scanvale searches a set of files for a list of search strings in one pass
over each file, and then, depending on the mode, shows every match in a
full-screen viewer and asks whether to replace it (the default), replaces
every match without asking (-n), or writes the matching lines to standard
output like a line filter (-o).


COMMAND LINE

  svl [-options] [files] - [strings]
  svl [-options] [strings] -- [files]
  svl [-options] file [strings]

Options come first. Each option is one letter after a '-'; several options
without a text parameter may share one argument (-nq is -n -q). An option
followed by '-' is switched off (-b- makes no backups, -c- searches with
exact case), so options given in SCANVALE can be undone on the command line.

The arguments after the options are file names and search strings:

  - An argument "-" separates them: names before it, strings after it.
  - An argument "--" does the opposite: strings before it, names after it.
  - Without either, the first argument is the only file name and the
    others are strings, unless standard input is redirected or a list of
    file names is read with -@; then every argument is a string.

When standard input is a pipe or a file, it is scanned as a file first,
under the name <STDIN>, unless -i or -@ reads it. A terminal or /dev/null
counts as no input, so in a "while read" loop give svl </dev/null.

File names may hold the wildcards * ? and [...] in their last component
(matched without regard to letter case). Quote them to keep the shell from
expanding them when the search is to recurse into subdirectories (-r):

  svl -n -r '*.c' - old_name = new_name

A string followed by "=" and a second string is a search string with its
replacement. Strings without "=" are only searched for:

  svl -n notes.txt colour = color
  svl -o -r '*.h' - TODO FIXME

Search strings are regular expressions by default (-x) and letter case is
ignored by default (-c); -x- makes them literal text and -c- makes case
count. The boolean operators '@' (all must occur) and '[ ]' (alternatives)
combine strings that must occur within a region of lines (-u).

"svl --help" prints the usage summary and "svl --version" the version line;
both exit with status 0.


TAKING A RUN BACK

Every run that changes files (-n, or replacements made in the viewer, with
or without -j) keeps a journal in ${XDG_STATE_HOME:-$HOME/.local/state}/svl
(a directory only its user may enter): for each file it changed, what the
run left and where the text from before the run is kept: the backup the
run made, or with -b- a second link to the old file (a copy when the
journal is on another file system than the file).

  svl --undo          restores the files of the last run that changed files
  svl --undo list     lists the recent runs: number, time, directory, command
  svl --undo N        restores the files of run N

Only a file that is still exactly what the run left is restored; a file
changed since is reported ("NAME changed since that run: not restored") and
left as it is. A restored file has its old text, mode, owner, times and
extended attributes again, and the backup the run made is gone. A summary
line counts the files; the exit status is 0 when every file was restored,
1 when there is nothing to undo (or the run was undone already), 2 when a
file could not be restored. The last 20 runs, with at most 1 GiB of kept
text, stay in the journal (SVL_JOURNAL_LIMIT=RUNS or RUNS:BYTES, such as
50:4G, changes that); SVL_NO_JOURNAL=1 turns the journal off.


THE ENVIRONMENT VARIABLE SCANVALE

SCANVALE holds options that apply to every run, read after the built-in
defaults and before the command line, for example

  export SCANVALE='-y -o-#'

The value may be enclosed in double quotes as a whole, and a single option
may be quoted when it contains spaces: SCANVALE='-n "-p:[ -~]"'. Only
options may appear in it. An option written with '-' between the letter
and its parameter (-o-# above) stores that parameter without switching the
option on; a later bare -o then switches it on with the stored parameter.

The built-in defaults are

  -c -x -z-:.zip:unzip:-p:.gz:gzip:-dc -p:[\x20-\x7e\xa0-\xff] -b:* -s6:10

so searches ignore case, use regular expressions and make numbered backups.


REGULAR EXPRESSIONS

  .         any byte except a line feed
  [abc]     one of the listed bytes; [^abc] any other; [a-z] a range
  \d \w \s  digit, word character, white space (\D \W \S: the others)
  ^ $       start and end of a line;  \A \Z start and end of the file
  \b \B     a word break, and a place that is not one
  *  +  ?   repeat 0 or more, 1 or more, 0 or 1 times
  {n,m}     repeat n to m times ({n} exactly, {n,} at least n)
  ( )  |    a group, and alternatives
  \1 .. \9  the text matched by a group (also \vNN for group NN)

An expression with \1 .. \9 can take time that grows very fast with the
text. The searches of one file may take 4,294,967,296 (2^32) steps, a few
seconds; a file that needs more is skipped with "expression too costly,
file skipped" and the run goes on with the next file.

Escape sequences work in every string and replacement, literal or not:
\n \t \r \f \e \a \b, \xHH for a byte in hexadecimal, \NNN in octal, and a
backslash before any other character stands for that character.


TEXT AND THE LOCALE

When the character set of the locale is UTF-8 (LC_ALL, LC_CTYPE or LANG
names one, such as C.UTF-8 or de_DE.UTF-8), svl reads search strings, text
and file names as UTF-8 characters:

  - "." and a negated set such as [^a] match one whole character; a set may
    hold any characters and ranges of them; \x{e4} stands for the
    character U+00E4 in a regular expression, in sets too.
  - Ignoring case (-c) uses Unicode simple case folding: a finds A, the
    Greek sigma finds capital and final sigma, k finds the Kelvin sign.
    \U \L \u \l and -c+ -c~ use the Unicode upper- and lower-case forms.
  - Word characters (\w \b -w) are the letters, digits and marks of every
    script, and '_'.
  - A match never starts or ends inside a character, so a replacement
    never breaks one. A byte that is not part of a valid character is
    matched only by ".", a negated set or a \xHH escape.
  - The wildcards ? and [...] in file names take whole characters.

In any other locale (C, POSIX, a Latin-1 locale) every byte is one
character: sets hold bytes, only A to Z are folded, and \w is [a-zA-Z0-9_].
LC_ALL=C svl ... gives the byte behaviour in any locale.


REPLACEMENTS

In a replacement, \1 to \9 insert the text of a group of the match, \U and
\L turn the following text to upper or lower case up to \E, \u and \l change
only the next character, and \z alone stands for the empty replacement.
With -c+ a plain replacement takes the letter case of the matched text
character by character, with -c~ only its first character.

  svl -n -r '*.txt' - '(\w+)ing\b' = '\1ed'


THE VIEWER

Without -n or -o every file with a match is shown in the full-screen
viewer, one match at a time in the current-match colour, and the status
line asks whether to replace it. Without search strings the viewer is a
pager. Keys:

  y         replace this match and go to the next one
  Y         replace this match and stay on it
  n  Right  leave this match as it is and go to the next one
  A         replace this match and every later match of its string in
            this file without asking; Control-a does so in every file
  N         go to the next match of this match's string
  c  C      pass over the matches down to the bottom of the page (C
            replaces them); the page stays where it is
  s         type another replacement for this match
  S         the same, and it becomes the string's replacement from now on
  /         type a new search string (it replaces one typed before)
  Space b   page down and up; Up and Down scroll, v and f by one row
  j  k      move the cursor row down and up
  g  @  %   go to a line number, a byte address, or a percentage
  ^  $      go to the start or the end of the file
  p  P      go back to an earlier match (P: of this match's string)
  h         show the current match again
  #         count the lines, so that the total shows in the status line
  .         stop at the end of a file instead of going on to the next one
  Tab       switch between text and hex view
  H         switch match colours off and on
  ;         put the cursor on the status line or back on the page
  W         append the page down to the cursor row (or the whole page,
            with the cursor on the status line) to a file
  Control-w save the whole text, with the replacements made so far
  ?         this text; any key that would go to the next match or leave
            the file comes back from here
  > +       go to the next file
  q  Q      quit (Q keeps the last screen on the terminal)
  D         go to the next file outside this directory; Control-d also
            outside its subdirectories; Escape and X are as D
  Control-l redraw the screen

Some details:

  - S with a regular expression: the typed text is put in as it stands
    for every later match; groups (\1) in the old replacement no longer
    apply.
  - s and S act on the current match only: in the pager, or after the
    matches of a file ran out, they do nothing.
  - In the pager, n finds nothing until a string is typed with /.
  - A / string that is not a valid expression is reported on the status
    line with the string as typed; nothing is added.
  - % with an entry that is not a number reports "Invalid Number" and
    then that the percentage must be between 0 and 100.
  - W on the top row, with the cursor there, appends nothing (the file is
    still created).
  - Control-w asks before it replaces an existing file.
  - When a changed file cannot be written, the status line offers Next
    file (drop the changes), Retry, or Change name (write them to another
    file); with -e+ the changes are dropped without a question.
  - Strings typed with / count for the exit status like the others.


OPTIONS

    -a  search All files

Hidden files and directories (names beginning with '.') are left out of
directory listings and recursion unless -a is given. Names given on the
command line are always used.


    -b  make Backup files

Forms: -b:EXT  -b+:EXT  -b-

A changed file is never rewritten in place: the new text is written to a
temporary file that then takes the file's name. With -b:EXT the unchanged
file is kept under a backup name made by appending EXT to its name. A '*'
in EXT stands for a number: the first free one is used, so the default -b:*
turns file.txt into the backups file.txt1, file.txt2 and so on; each
additional '*' is one more digit (-b:.b** gives file.txt.b01). EXT starting
with ".." replaces the file's extension instead (-b:..bak: file.bak).

With -b+:EXT the original file is left unchanged and the changed text is
written under the backup name instead. -b- makes no backups at all.


    -c  Case insensitivity

Forms: -c  -c+  -c~  -c-

Letter case is ignored in searches (the default). -c- makes searches exact.
With -c+ each character of a plain replacement takes the case of the
matched character at the same position; with -c~ only the first character
of the replacement takes the case of the match's first character. Only the
ASCII letters A to Z are folded, except in a UTF-8 locale, where Unicode
simple case folding applies (see TEXT AND THE LOCALE).


    -d  preserve original Datestamps

A changed file keeps the modification and access times of the original
(to the nanosecond). Without -d it gets the time of the change.


    -e  ignore file Errors

Forms: -e  -e+

Files that cannot be opened or read are skipped without a message. In the
viewer, -e still asks what to do about a file that cannot be written back;
-e+ skips those questions too.


    -f  Fold lines at word breaks

Forms: -f  -f+

In the viewer, long lines are wrapped at the screen edge. With -f they are
broken at a space where possible, so words stay whole; with -f+ long lines
are cut off at the screen edge instead of wrapped.


    -g  honour iGnore files in walks

Forms: -g  -g-

Walks (-r, and wildcard names) leave out what ignore files exclude, as git
leaves untracked files out: .gitignore in every directory from the root of
the repository (the nearest directory above holding .git) down, the
repository's .git/info/exclude and the global excludes file (git's
core.excludesFile, else ~/.config/git/ignore); outside a repository
.gitignore files mean nothing. .ignore files, in the same syntax, apply
inside and outside repositories and outweigh a .gitignore beside them. A
deeper file outweighs one further up; in one file the last matching line
decides, and "!" brings a name back unless a directory above it is left
out. Matching always heeds letter case. An excluded directory is not
entered, and .git directories are never walked. Names given on the command
line or with -@ are never left out. -g- switches it off again (for a -g in
SCANVALE). The git index is never read: a tracked file that a pattern
matches is left out too.

  svl -g -o -r '*' - TODO
  svl -g -n -r -b- src - old_name = new_name


    -h  begin in Hex mode

The viewer starts in the hex view (16 bytes per row, with offsets and the
bytes as characters). Tab switches between the hex and the text view.


    -i  read strings from a file

Forms: -i:FILE  -i  -i+ FILE

The search strings (and replacements, and boolean expressions) are read
from FILE and follow any strings given on the command line. Strings in the
file are separated by white space; a string may be enclosed in double
quotes to hold spaces, '#' or characters the shell treats specially, and a
backslash in a quoted string keeps the next character (\" is a quote). A
'#' at the start of a string begins a comment to the end of the line. A
quoted string without its closing quote ends the program with status 255.

-i alone reads the strings from standard input. -i+ takes the next
argument as the file name, and every argument after it is a file name, so a
string file can be made an executable script (the system passes everything
after the program name on the #! line as one argument, so the options go
together):

  #!/usr/bin/svl -ni+
  colour = color
  "grey cat" = "gray cat"


    -j  use all processors (Jobs)

Forms: -j  -jN  -j-

With -n and -o the files are scanned and changed by N worker processes at
once (-j alone: one per online processor). The result is exactly that of
one process: the same output in the same order, the same messages, report
and log, the same files changed. A file reached under two names is never
worked on by two processes at once. In the viewer -j has no effect.

  svl -j -o -r '*.c' - TODO
  svl -j8 -n -b- -r '*.txt' - colour = color


    -k  Keep statistics

Forms: -k  -k:FILE

At the end of the run a report is written of the matches and replacements
of every search string and of every file, the totals, the number of files
and bytes scanned and the time taken: to standard output, or appended to
FILE. An interrupted run writes no report.


    -l  generate Log file

Forms: -l  -l:FILE

Every match is recorded with its file name, line number and the matched
text, and the replacement when one was made, appended to scanvale.log in
the current directory or to FILE.


    -m  set top Margin

Forms: -mNUM  -m+NUM  -mNUM:JUMP

The viewer shows a match on screen row NUM (counted from the top), or with
+NUM on the row NUM rows above the bottom; the default is the middle of the
screen. JUMP is the least number of rows the page moves for the next match.


    -n  No prompting

Automatic mode: every match that has a replacement is replaced without
showing anything. With backups on (the default) every changed file keeps
its original under a backup name.

  svl -n -b- -r '*.md' - 'colour' = 'color'


    -o  use standard Output (grep mode)

Forms: -o[#][~][+][^][/][$][N[:M]]

The lines that hold matches are written to standard output. Replacements
are applied to what is written, never to the files. The characters after
-o, in any order:

  #      number the lines
  ~      write the lines that do not match instead
  +      write every line (with the replacements made)
  ^      turn the file-name prefix on or off (it is on when several files
         are searched)
  /      write only the names of the files with matches (with ~: without)
  $      write only the matched text
  N      write N lines of context before and after each match
  N:M    N lines before and M lines after

Context lines are marked with '-' after the name and number, matching lines
with ':', and separate groups of lines are divided by a line "--". -o takes
precedence over -n. Without search strings the whole text is written.

  svl -o#2 -r '*.c' - 'malloc\s*\('


    -p  define set of printing chars

Forms: -p:SET

The bytes of SET are shown as themselves in the viewer; every other byte is
shown as a highlighted escape. SET is written like a character set of a
regular expression; the default is -p:[\x20-\x7e\xa0-\xff].


    -q  Quiet mode

The viewer does not show the "Scanning" line while it searches a file.


    -r  Recurse through subdirectories

Forms: -r[^][+][~][#][N[:M]]

Wildcard names are also searched for in every subdirectory. The characters
after -r, in any order:

  ^      depth first (the default is breadth first)
  +      follow symbolic links to files and directories (never in a loop);
         without it the walk follows none (links named as files are read)
  ~      regular files only
  #      alphabetical order, without regard to case (the default is the
         order of the directory)
  N      descend at most N levels
  N:M    only levels N to M (0 is the starting directory)


    -s  accelerated Scrolling

Forms: -sMAX  -sMAX:COUNT  -s-

In the viewer, holding an arrow key scrolls faster and faster, up to MAX
lines a step, after COUNT repeats in a row. The default is -s6:10; -s-
scrolls one line at a time.


    -t  set Tab size

Forms: -tSIZE

Tab stops in the viewer are SIZE columns apart (1 to 40; the default is 8).


    -u  set region for boolean searches

Forms: -u  -uLINES  -uLINES:BYTES  -u:BYTES

The members of a boolean expression must all lie within a region of LINES
lines and at most BYTES bytes. Without -u the region is a single line; -u
alone allows any distance.

  svl -o -u3 -r '*.txt' - apple @ '[' pear plum ']'


    -v  set Video mode

Forms: -v  -v+  -v:mono  -v:COLOURS  -v+:mono

The viewer's display. With '+' the screen is written as a stream of ANSI
escape sequences on standard output. :mono uses no colours. :COLOURS sets
the colours as up to seven fields separated by ':' (normal text, current
match, previous matches, wrapped lines, lines with unknown starts, status
line, substituted text), each a background and a foreground name: bk bl gn
cy re ma br Gr, and for foregrounds also gr Bl Gn Cy Re Ma ye wh.

  svl -v:blwh:rewh notes.txt


    -w  Whole words only

Forms: -w  -w:SET  -w+:SET

A match counts only when it is not preceded or followed by a word
character. The word characters are [a-zA-Z0-9_] unless SET gives others;
in a UTF-8 locale the letters, digits and marks of every script count too.
-w+:SET sets the word characters (for \b, \w and friends) without
requiring whole words.


    -x  use regular eXpressions

Forms: -x  -x-

Search strings are regular expressions (the default); -x- makes them
literal text, in which only the backslash escapes have a meaning.


    -y  skip binarY files

Forms: -y  -y+

Files whose first bytes look binary are skipped; -y+ searches only those
and skips text files (and empty files).


    -z  unZip files before searching

Forms: -z:EXT:PROGRAM:OPTIONS[:EXT:PROGRAM:OPTIONS]...

Files whose names end in EXT are run through PROGRAM (found along PATH)
with OPTIONS and the file name, and its standard output is searched; such a
file is never written back. An empty PROGRAM skips the files with that
ending. A bare -z switches on the defaults
(-z-:.zip:unzip:-p:.gz:gzip:-dc).

  svl -o -z -r '*.gz' - error
  svl -o -z:.bz2:bzip2:-dc -r '*.bz2' - error


    -@  read filenames from FILE

Forms: -@:FILE  -@  -@+:FILE  -@+

More file names (with wildcards and recursion like the command line) are
read from FILE, separated by white space, or by zero bytes with '+'. -@
alone reads them from standard input:

  find . -name '*.txt' -print0 | svl -n -@+ - colour = color


EXAMPLES

Replace "colour" by "color" in every .txt file of a tree, case-sensitively,
keeping numbered backups, and look at each match first:

  svl -c- -r '*.txt' - colour = color

The same without asking, without backups, keeping the files' dates:

  svl -n -b- -d -c- -r '*.txt' - colour = color

Rename an identifier in C sources, whole words only, as literal text:

  svl -n -c- -w -x- -r '*.c' '*.h' - old_name = new_name

Matching lines with names and line numbers and two lines of context:

  svl -o#2 -r '*.cpp' - 'TODO|FIXME'

Names of the files that hold a string, or that do not:

  svl -o/ -r '*' - deprecated
  svl -o/~ -r '*' - deprecated

A pager for a command's output:

  dmesg | svl


EXIT STATUS

0 when a match was found (or no search strings were given), 1 when strings
were given and none matched, and 2 on an error: a set-up error (an option,
parameter, string file or pattern; the run then ends before any file is
opened), or any problem reported while the files were processed (a file that
could not be opened, read, written or backed up, changes dropped because the
file changed while it was scanned, an expression too costly), whether or not
matches were found in other files. What -e or -e+ silences does not count. A
failed system call of another kind ends the run with its error number, a
failed write to standard output with the error number (SIGPIPE's number for a
reader that went away), and an interrupt with the signal number.


HELP

"svl -?" shows this text in the viewer before the files; "svl -?:X" prints
the entry of option -X and nothing else.
)HELP";

// Subtracts the null that ends the literal, so the length covers text only: "ab" and a line feed
// would have sizeof 4 and length 3. The count has to be taken here, after the definition, because
// help.h declares the array without a size and sizeof cannot be applied to it elsewhere.
// option_help adds this value to the array's address to get the end bound of both its loops. The
// extern declarations in help.h also give these two constants external linkage; without that
// include, const at namespace scope would keep them local to this source.
const size_t help_document_length = sizeof help_document - 1;
