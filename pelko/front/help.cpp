// Usage, extended help and version screens.
#include "pelko.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The version comes from the build (the project's version).
#if !defined(PELKO_VERSION_MAJOR) || !defined(PELKO_VERSION_MINOR) || !defined(PELKO_VERSION_PATCH)
#error "PELKO_VERSION_MAJOR, PELKO_VERSION_MINOR and PELKO_VERSION_PATCH must be defined"
#endif
// Prints the screens that describe the program itself: the two short usage screens, the extended
// help and the version screen. Text goes through message() and so to the sink in G, except in
// version(), which uses printf and therefore has to keep its own output in step with the sink's.
// usage() chooses its screen by G.opt_velumin_mode, and its error argument decides both the stream
// and the returned level. show_version_screen() joins the banner, version(), the feature list and
// the environment variables, whose values pass through masked_env_value() first. The version
// constants at the top feed the banners and the short numeric version.
enum {
    PELKO_MAJOR = PELKO_VERSION_MAJOR,
    PELKO_MINOR = PELKO_VERSION_MINOR,
    PELKO_PATCH = PELKO_VERSION_PATCH
};
// Set by hand here, unlike the PELKO numbers, which come from the build. The format prints them as
// "%d.%d%d", so 3, 0 and 0 appear as 3.00.
enum { VELUMIN_MAJOR = 3, VELUMIN_MINOR = 0, VELUMIN_PATCH = 0 };
// Printed as "%d.%d" without a patch number: 2 and 11 appear as 2.11.
enum { DECRYPT_MAJOR = 2, DECRYPT_MINOR = 11 };
// Follows the patch number directly, with no space, in the banner and in both places that print
// the Velumin version line.
static const char beta_suffix[] = "";
// Shared by the pelko banner and the Velumin version lines, so one edit changes the date on all of
// them. It is typed by hand, whereas version() and version_id take the build's __DATE__.
static const char VersionDate[] = "22 December 2026";
static const char decrypt_date[] = "05 Jan 2026";
// Takes six strings, in order: compiler name, compiler version, target, a joining word, the build
// date and a tail. The name and the version have no space between them here, so the name has to
// bring its own.
static const char CompiledWith[] = "Compiled with %s%s for %s%s%s%s.\n\n";

#ifndef PELKO_TARGET
// Fallback that lets a build without a target name compile; version() then says "for unknown
// system".
#define PELKO_TARGET "unknown system"
#endif

// Found by the AROS version command, which scans program files for "$VER:".
#define PELKO_STR2(x) #x
// The second macro level is needed because # does not expand its argument.
// PELKO_STR(PELKO_VERSION_MAJOR) first becomes PELKO_STR2 of the number and then a string; using
// PELKO_STR2 directly would give the text "PELKO_VERSION_MAJOR".
#define PELKO_STR(x) PELKO_STR2(x)
// A const object at namespace scope has internal linkage in C++; this earlier extern declaration
// gives the definition below external linkage.
extern const char version_id[];
// Nothing in the program reads this array, so the used attribute is what makes the compiler emit
// it. The leading \0 separates the marker from whatever bytes precede it in the program file. Only
// the major and minor numbers go in, not the patch number.
__attribute__((used)) const char version_id[] =
    "\0$VER: Pelko " PELKO_STR(PELKO_VERSION_MAJOR) "." PELKO_STR(PELKO_VERSION_MINOR) " (" __DATE__
                                                                                       ")\r\n";

// Minor and patch are printed with nothing between them, so 1, 2 and 3 give "1.23". This reads
// clearly only while both are single digits: minor 2 with patch 13 would give "1.213".
static const char banner_format[] =
    "Pelko %d.%d%d%s of %s, by Kelo.  Maintained by the pelko team.\n"
    "Send problem reports to the pelko issue tracker; see README for details.\n\n";

// The caller's flags are passed on so that the banner lands on the same stream as the text after
// it: a usage error sends both to the error side, the version screen sends both to standard
// output.
static void banner(int flags) {
    message(flags, banner_format, PELKO_MAJOR, PELKO_MINOR, PELKO_PATCH, beta_suffix, VersionDate);
}

// The page is the banner and four messages, all with the same flags, so that it stays together on
// one stream. Some option lines are passed as %s arguments and not written in the format; their
// order has to follow the order of the conversions.
static void pelko_usage(int flags) {
    banner(flags);
    message(flags,
            "Usage: pelko %s[-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]\n"
            "  Default action is to extract files in list, except those in xlist, to exdir;\n"
            "  file[.zip] may be a wildcard.  %s\n",
            "[-Z] ", "-Z => Velumin mode (\"pelko -Z\" for usage).");
    message(flags,
            "\n  -p  extract files to pipe, no messages     -l  list files (short format)\n"
            "  -f  freshen existing files, create none    -t  test compressed archive data\n"
            "  -u  update files, create if necessary      -z  display archive comment only\n"
            "  -v  list verbosely/show version info     %s\n"
            "  -x  exclude files that follow (in xlist)   -d  extract files into exdir\n",
            "  -T  timestamp archive to latest");
    // The -N text is padded to 42 columns. With the one space before it and the two after, that
    // puts -V at column 45, under the right-hand options of the lines above. The last %s supplies
    // the whole -M line, including its line end.
    message(flags,
            "modifiers:\n"
            "  -n  never overwrite existing files         -q  quiet mode (-qq => quieter)\n"
            "  -o  overwrite files WITHOUT prompting      -a  auto-convert any text files\n"
            "  -j  junk paths (do not make directories)   -aa treat ALL files as text\n"
            "  -C  match filenames case-insensitively     -L  make (some) names lowercase\n"
            " %-42s  -V  retain VMS version numbers\n%s",
            " -N  restore comments as filenotes",
            "                                             -M  pipe through \"more\" pager\n");
    // The first %s is the complete "pelko -p" example line with its own line end. The file name
    // comes after it twice, first padded to six columns to keep the => signs under each other,
    // then as plain text in the explanation.
    message(flags,
            "See \"pelko -hh\" or pelko.txt for more help.  Examples:\n"
            "  pelko data1 -x joe   => extract all files except joe from zipfile data1.zip\n"
            "%s  pelko -fo foo %-6s => quietly replace existing %s if archive file newer\n",
            "  pelko -p foo | more  => send contents of foo.zip via pipe into program more\n",
            "ReadMe", "ReadMe");
}

// The first line of the Velumin usage screen.
void show_velumin_version() {
    // velumin_usage holds its own copy of this line's text, so a change of wording has to be made
    // in both. Flags of 0 send it to standard output.
    message(0, "Velumin %d.%d%d%s of %s, by the pelko team and Kelo.\n", VELUMIN_MAJOR,
            VELUMIN_MINOR, VELUMIN_PATCH, beta_suffix, VersionDate);
}

// Covers both ways of starting this mode, under the name velumin and as pelko -Z. As in
// pelko_usage, every message gets the same flags.
static void velumin_usage(int flags) {
    message(flags,
            "Velumin %d.%d%d%s of %s, by the pelko team and Kelo."
            "\n\nList name, date/time, attribute, size, compression method, etc., about files\n"
            "in list (excluding those in xlist) contained in the specified .zip archive(s).\n"
            "\"file[.zip]\" may be a wildcard name containing %s.\n\n"
            "   usage:  velumin [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n"
            "      or:  pelko %s-Z%s [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n",
            VELUMIN_MAJOR, VELUMIN_MINOR, VELUMIN_PATCH, beta_suffix, VersionDate,
            "*, ?, [] (e.g., \"[a-j]*.zip\")", "", "");
    message(flags,
            "\nmain listing-format options:             -s  short Unix \"ls -l\" format (def.)\n"
            "  -1  filenames ONLY, one per line       -m  medium Unix \"ls -l\" format\n"
            "  -2  just filenames but allow -h/-t/-z  -l  long Unix \"ls -l\" format\n"
            "                                         -v  verbose, multi-page format\n");
    // The -M text fills the right half of the -C line, and the line end it carries is what puts -x
    // on a line of its own. Without that line end the two options would run together.
    message(flags,
            "miscellaneous options:\n"
            "  -h  print header line       -t  print totals for listed files or for all\n"
            "  -z  print zipfile comment   -T  print file times in sortable decimal format\n"
            "  -C  be case-insensitive   %s  -x  exclude filenames that follow from listing\n",
            "  -M  page output through built-in \"more\"\n");
}

// G.opt_velumin_mode must already be set when this is called, since it alone selects the screen. A
// nonzero error sends the text out with msg_error and returns RC_PARAM (10); zero means help was
// asked for, which prints normally and returns RC_OK.
int usage(int error) {
    int flags = error ? msg_error : 0;
    if (G.opt_velumin_mode)
        velumin_usage(flags);
    else
        pelko_usage(flags);
    // The caller can use this as the run's error level directly, so a bad command line ends with
    // status 10 and a plain request for help with 0.
    return error ? RC_PARAM : RC_OK;
}

// One entry per output line, without a line end, since show_extended_help adds it; an empty entry
// is a blank line. The text repeats facts that are defined elsewhere, such as the exit statuses
// (the RC_ values of globals.h) and the option letters. Nothing ties the two together, so a change
// there needs a matching edit here.
static const char *const extended_help[] = {
    "Extended Help for Pelko",
    "",
    "See the pelko manual (pelko.txt, installed with the program) for more detail.",
    "",
    "Pelko lists, tests and extracts the members of ZIP archives.  By default it",
    "extracts every member into the current directory and creates the directories",
    "that the member names hold (below the current directory, or below the",
    "directory given with -d).  It can also list the members in short or verbose",
    "form, test their integrity, write them to the screen or a pipe, and set an",
    "archive's date to that of its newest member.",
    "",
    "Basic command line:",
    "  pelko [-Z] options archive[.zip] [file ...] [-x xfile ...] [-d exdir]",
    "",
    "Some examples:",
    "  pelko -l foo.zip        - list the members of foo.zip in short format",
    "  pelko -t foo.zip        - test the members of foo.zip",
    "  pelko -Z foo.zip        - list foo.zip in Velumin's default format",
    "  pelko foo.zip           - extract all members into the current directory",
    "  pelko -a foo.zip        - extract, converting the line ends of text members",
    "",
    "Velumin mode:",
    "  Started with -Z as the very first option, or under the name velumin, pelko",
    "  becomes Velumin, a detailed listing mode with one-line formats of several",
    "  widths and a long report per member.  The two forms are",
    "    pelko -Z [velumin options] archive[.zip] [file ...] [-x xfile ...]",
    "    velumin [velumin options] archive[.zip] [file ...] [-x xfile ...]",
    "  Velumin options are listed at the end of this help.  In Velumin mode the",
    "  environment variables VELUMIN and VELUMINOPT are read instead of PELKO and",
    "  PELKOOPT.",
    "",
    "Main options:",
    "  -Z  Velumin mode.  Must be the first option; anywhere else it is an error.",
    "  -hh Show this extended help.  -h alone shows the short usage screen.",
    "  -c  Extract members to standard output, with their names shown as they go",
    "      (like -p, but the member names and messages are printed).",
    "  -f  Freshen: replace existing files only when the archive's member is",
    "      newer; create no new files.",
    "  -l  List the members in short format (size, date, time and name).",
    "  -p  Extract members to standard output (a pipe) with no other messages.",
    "  -t  Test the members: decompress them and compare their CRC-32 values.",
    "  -T  Set the date of the archive itself to that of its newest member.",
    "  -u  Update: extract members that are newer than the existing files, and",
    "      create files that do not exist yet.",
    "  -v  List the members verbosely (method, sizes, ratio, CRC, date, name).",
    "      Without an archive name, -v shows the version and build information.",
    "  -z  Show only the archive comment.",
    "",
    "Modifiers:",
    "  -a  Convert the line ends of members marked as text (-aa: of all members)",
    "      to the local form while extracting.",
    "  -b  Treat all members as binary; cancels -a given earlier (for example in",
    "      the PELKO variable).",
    "  -C  Match member names against the list case-insensitively.",
    "  -D  Do not restore the dates of extracted directories.",
    "  -DD Do not restore any dates: extracted files get the current time.",
    "  -j  Junk paths: extract every member into the target directory itself,",
    "      creating no subdirectories.",
    "  -L  Make the names of members from single-case file systems lowercase.",
    "  -LL Make all member names lowercase.",
    "  -M  Page the output through the built-in pager (\"more\").  At the prompt,",
    "      space shows the next page, Return one more line, q ends the run.",
    "  -n  Never overwrite existing files; skip those members silently.",
    "  -N  Restore member comments as file notes of the extracted files.",
    "  -o  Overwrite existing files without asking.",
    "  -P  Use the password that follows (-Ppwd or -P pwd) for encrypted members.",
    "      Other users of the system may see a password given on the command",
    "      line; leave it out to be asked for it instead.",
    "  -q  Quiet: print fewer messages.  -qq prints even fewer.",
    "  -V  Keep version numbers (\";1\") at the end of member names.",
    "  -:  Keep \"../\" parts of member names, so that members may be written",
    "      outside the target directory.  Use with care.",
    "  -x  On its own among the options it is ignored; after the archive name it",
    "      starts the list of names to exclude.",
    "  -e  Ignored (accepted for compatibility).",
    "  A letter can be cancelled by a minus sign in front of it: \"-q --q\" leaves",
    "  quiet mode off, and \"--o\" cancels an -o given in the PELKO variable.",
    "",
    "Options of other builds:",
    "  Other builds of this kind of tool know further letters, among them -K, -X,",
    "  -W, -B, -E, -F, -i, -k, -s, -S, -w, -$ and -^.",
    "  This program does not accept them: any letter not listed above is an error",
    "  and shows the usage screen with exit status 10.  -U on its own is an",
    "  exception: it cancels -L.",
    "",
    "Environment options:",
    "  The variable PELKO (or, when PELKO is not set, PELKOOPT) may hold options",
    "  that are read before those of the command line, for example",
    "    PELKO=\"-qq -o\"",
    "  Options on the command line can cancel them with a minus sign.  Words in",
    "  double quotes may hold spaces; a backslash inside them keeps the next",
    "  character, so \\\" is a quote within the word.",
    "",
    "Threads:",
    "  Testing, extraction and -p or -c work on several members at once, with",
    "  one thread for each online processor, at most 32.  PELKO_THREADS sets",
    "  the number (a larger one counts as 32); PELKO_THREADS=1 runs exactly as",
    "  one thread, and a value that is not a whole number of 1 or more is",
    "  ignored.  The output, the messages, the questions, the exit status and",
    "  the files written are the same at any number: each member's messages",
    "  come out in archive order.  The pager (-M), the listings, members found",
    "  by walking the local headers, symbolic links, and (under -t) the test of",
    "  the compressed blocks in an extra field always use one thread.",
    "",
    "Wildcards:",
    "  Member names in the list and after -x, and the archive name itself, may",
    "  hold wildcards:",
    "    ?       matches any one character",
    "    *       matches any number of characters, none included",
    "    [list]  matches one of the characters in the list; a range such as",
    "            [a-f] stands for all characters from a to f",
    "    [!list] matches any one character that is not in the list",
    "  To match a literal [, write [[].  Quote names with wildcards so that the",
    "  shell does not expand them itself:",
    "    pelko foo.zip \"*.txt\"",
    "  Wildcards in member names match across \"/\", so \"*.txt\" also matches",
    "  \"doc/readme.txt\".  With -C the match ignores case.",
    "",
    "Include and exclude lists:",
    "  The names after the archive name select the members to process; without",
    "  any, every member is processed.  Names after -x are excluded even when the",
    "  include list matches them.  The include list ends at -x or at -d; the",
    "  exclude list ends at -d or at the end of the line.  -d takes the next word",
    "  (or the rest of its own word, as in -dout) as the target directory.",
    "  Examples:",
    "    pelko foo.zip \"*.c\" \"*.h\" -x \"test/*\"",
    "    pelko foo.zip -d /tmp/out",
    "    pelko -d /tmp/out foo.zip \"*.txt\"",
    "  A name that matches no member is reported with a caution at the end.",
    "",
    "Split archives:",
    "  Archives split over several files or disks cannot be read.  When the last",
    "  part holds the whole central directory, pelko warns and tries anyway,",
    "  assuming that the parts were joined in order; expect errors.",
    "",
    "Symbolic links:",
    "  Members that Unix archivers stored as symbolic links are made as links,",
    "  after the archive's last member, so that no member is written through",
    "  one.  A link whose target is absolute or leads out of the target",
    "  directory is not made (a warning) unless -: is given.  -n, -o, -f, -u",
    "  and the replace question apply as for files, when the member is reached.",
    "  Where links cannot be made (vfat), a plain file of mode 0644 holds the",
    "  target instead.  -p writes the target; -a never converts it.",
    "",
    "Self-extracting and damaged archives:",
    "  Bytes in front of the archive (a self-extractor stub, for instance) are",
    "  found and allowed for, with a warning.  Offsets that are wrong by such an",
    "  amount are corrected where possible.",
    "",
    "Testing archives:",
    "  pelko -t foo.zip      tests every member and reports each one as OK or",
    "                        with the error found",
    "  pelko -tq foo.zip     reports only the members with errors, and a final",
    "                        line that says whether any errors were found",
    "  pelko -tqq foo.zip    prints nothing unless there is an error; the exit",
    "                        status tells the result (0 means no errors)",
    "  The exit status is the worst error level met: 0 no error, 1 warnings,",
    "  2 errors in an archive, 3 a severe error, 9 no archive found, 10 a bad",
    "  command line, 11 no member matched, 50 a write error, 51 the archive",
    "  ended early, 80 interrupted, 81 unsupported members, 82 wrong password.",
    "",
    "Unicode names:",
    "  Names flagged as UTF-8 in the archive are UTF-8 on every system and are",
    "  never converted from a code page.  On a UTF-8 system (the character set",
    "  of LC_ALL, LC_CTYPE or LANG is UTF-8) every name is shown and created in",
    "  UTF-8: a name that is valid UTF-8 stays as it is, a Unicode Path extra",
    "  block that belongs to the name is used, and any other name is read as",
    "  ISO 8859-1 (after the conversion from code page 850 of names from",
    "  MS-DOS, OS/2 and some Windows archivers) and converted to UTF-8.  On any",
    "  other system (LANG=C, ISO 8859-x) names are bytes in ISO 8859-1, with",
    "  that same code page 850 conversion; UTF-8 flagged names keep their",
    "  UTF-8 characters.  Control characters are never written into a name,",
    "  and are shown as ^X (C1 controls as ^[ and a letter) in listings.",
    "  Member names on the command line match the names as shown; a password",
    "  typed on a UTF-8 system is also tried in ISO 8859-1 and code page 850.",
    "",
    "Compression methods:",
    "  Stored, shrunk, imploded, deflated and Deflate64 members are supported.",
    "  Members protected with the traditional encryption are decrypted with the",
    "  password from -P or from a prompt.  Other methods and strong encryption",
    "  are reported as unsupported and skipped.",
    "",
    "Velumin mode options:",
    "  -1  Names only, one per line; nothing else is printed (no header, totals",
    "      or comment), so the output suits scripts.",
    "  -2  Names only, one per line, but -h, -t and -z are still honoured.",
    "  -s  Short listing in the manner of \"ls -l\": permissions, version, size,",
    "      type, method, date, time and name (the default).",
    "  -m  Medium listing: as -s, with the compression ratio.",
    "  -l  Long listing: as -s, with the compressed size.",
    "  -v  Verbose, multi-page report of every member, with every header field",
    "      and every extra-field block decoded.",
    "  -h  Print the header line (archive name and size, member count).",
    "  -M  Page the output through the built-in pager (\"more\").",
    "  -t  Print the totals line for the listed members.",
    "  -T  Print dates and times as sortable decimal numbers.",
    "  -U  Not accepted by this program: in Velumin mode it is an error.",
    "  -UU Not accepted by this program either.",
    "  -z  Print the archive comment.",
    "  -C  Match member names case-insensitively.",
    "  -x  Exclude the names that follow from the listing.",
    "  Any of them can be cancelled with a minus sign in front, as in \"-s-h\".",
    "  Velumin examples:",
    "    velumin foo.zip           - the default short listing",
    "    velumin -h -t foo.zip     - the same with a header and totals lines",
    "    velumin -1 foo.zip        - the member names only",
    "    velumin -v foo.zip doc/*  - the full report of the members under doc/",
    "    pelko -Z -m foo.zip       - the medium listing, started through pelko",
    "",
    "Archive names:",
    "  When the archive name does not exist, pelko tries it again with \".zip\"",
    "  appended.  An archive name with wildcards is expanded by pelko itself:",
    "  every matching archive is processed in turn, and a summary line at the",
    "  end tells how many were processed successfully.",
    "    pelko -l \"*.zip\"",
    "",
    "Passwords:",
    "  Without -P, pelko asks for the password of the first encrypted member of",
    "  each archive and tries it on the following ones; an empty answer stops",
    "  the questions.  The password is read from the console, without echo,",
    "  even when standard input is redirected.",
    "",
    "Existing files:",
    "  Without -n, -o, -f or -u, pelko asks before it overwrites a file:",
    "    replace foo.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename:",
    "  \"A\" answers yes and \"N\" no for all the files that follow; \"r\" asks for a",
    "  new name.  When standard input is not a terminal the answer is read from",
    "  it all the same.",
    "",
    "Dates and times:",
    "  Extracted files get the date and time stored in the archive, taken from",
    "  the extended time-stamp block when there is one.  The time zone comes",
    "  from TZ, a POSIX rule (CET-1CEST,M3.5.0,M10.5.0/3) or a zone file name",
    "  (Europe/Berlin, :Europe/Berlin or an absolute path), else from the",
    "  system; with neither, UTC is used and a warning is shown.",
    "",
    "Protection bits and file notes:",
    "  Protection bits stored by Amiga-family archivers are restored.  Members",
    "  with a Unix mode give the owner, the group and others each their own",
    "  read, write and execute permissions, under the umask (never set-id or",
    "  sticky bits); MS-DOS members are read-only or writable for all.  With -N,",
    "  member comments become file notes of the extracted files (at most 79",
    "  characters, control characters turned into spaces).",
    "",
    "Text conversion:",
    "  With -a, members marked as text have their line ends converted; -aa",
    "  converts every member.  Binary members are never changed by -a.",
    "",
    "Messages:",
    "  Errors and warnings go to standard error, everything else to standard",
    "  output; while testing (-t), error messages go to standard output.",
    "",
    "End of extended help.",
};

// The array's own size bounds the loop, so lines can be added or removed without a count or an end
// marker to maintain.
void show_extended_help() {
    message(0, "\n");
    // Each line is passed as an argument and not as the format, so a percent sign in the help text
    // would print as it stands.
    for (const char *line : extended_help) message(0, "%s\n", line);
}

#if defined(__clang__)
// Clang is tested first because it defines __GNUC__ as well; with the tests the other way round a
// clang build would call itself gcc. The trailing space in each name separates it from the
// version.
#define COMPILER_NAME "clang "
#define COMPILER_VERSION __clang_version__
#elif defined(__GNUC__)
#define COMPILER_NAME "gcc "
// A string literal supplied by the compiler, like __clang_version__ above, so it can be passed
// straight to a %s.
#define COMPILER_VERSION __VERSION__
#else
#define COMPILER_NAME "cc "
#define COMPILER_VERSION ""
#endif

// Uses printf instead of message(), so this text does not go through the sink. The flush on each
// side of it keeps the lines in order when the sink is gathering its output.
void version() {
    // Text the sink has gathered, such as the banner printed just before, must be written out
    // first; otherwise the printf line could appear ahead of it.
    flush_standard_output();
    printf(CompiledWith, COMPILER_NAME, COMPILER_VERSION, PELKO_TARGET, " on ", __DATE__, "");
    // Empties stdio's buffer at once, so that this line is not left waiting while the sink writes
    // the messages that come after it.
    fflush(stdout);
}

// The value with the text of every -P password replaced by a fixed mask,
// so that the version screen never shows a password.
const char *masked_env_value(const char *value) {
    // Room for 1099 characters and the ending zero, more than the 1024 the version screen prints.
    // Being static, it is overwritten by the next call, so a caller has to use the result before
    // asking for another.
    static char shown[1100];
    // Always eight stars, so the length of the password does not show either. Its uses take sizeof
    // mask - 1, because copying the ending zero would cut the result short at that point.
    static const char mask[] = "********";
    // Characters written so far. It never passes sizeof shown - 1, which keeps the last byte free
    // for the ending zero.
    size_t out = 0;
    // Appends n characters and silently drops whatever no longer fits, so callers need no length
    // checks of their own and a long value is merely cut off.
    auto put = [&](const char *from, size_t n) {
        for (size_t i = 0; i < n && out < sizeof shown - 1; i++) shown[out++] = from[i];
    };
    const char *p = value;
    // These carry an option's argument over to the next word: mask_next after a word ending in P,
    // skip_next after one ending in d. At most one is set at a time, and the next word clears it;
    // white space in between leaves it alone.
    int mask_next = 0, skip_next = 0;
    // Each pass consumes either one white-space character or one whole word. It also stops once
    // the buffer is full, as nothing more could be added.
    while (*p && out < sizeof shown - 1) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
            // White space is copied one character at a time, so the value is shown with its
            // original spacing.
            put(p++, 1);
            continue;
        }
        // One word, as the environment option parser splits it.
        const char *start = p;
        // Only a quote at the start of a word opens a quoted word, which may then hold spaces.
        // Further inside a word, a quote is an ordinary character.
        if (*p == '"') {
            p++;
            while (*p && *p != '"') {
                // Steps over the backslash so that the next p++ takes the character after it; \"
                // therefore does not end the word. The p[1] test covers a backslash at the very
                // end of the value, where two steps would pass the ending zero.
                if (*p == '\\' && p[1]) p++;
                p++;
            }
            // Takes in the closing quote. If the quote was never closed, p already stands on the
            // ending zero and must not move beyond it.
            if (*p) p++;
        } else {
            // Has to stop at exactly the characters the white-space test above accepts. If it
            // stopped at one that the test does not consume, the word would be empty, p would not
            // move and the outer loop would never end.
            while (*p && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
                           *p == '\r'))
                p++;
        }
        // At least 1, because a plain word has a character that is not white space and a quoted
        // one has its opening quote. The quotes count towards the length.
        size_t len = (size_t)(p - start);
        // Tested before anything else, so that a password beginning with "-" is masked whole and
        // not read as options. The word is replaced together with its quotes: -P "a b" is shown as
        // -P followed by a space and the eight stars.
        if (mask_next) {
            put(mask, sizeof mask - 1);
            mask_next = 0;
            continue;
        }
        // The word after a final d is a directory and is copied as it stands, even if it looks
        // like an option: in "-d -Pics" the second word is shown in full.
        if (skip_next || *start != '-') {
            put(start, len);
            skip_next = 0;
            continue;
        }
        // An option word: -d and -P take the rest of the word or the next one.
        size_t i = 1;
        // Looks for the first d or P, since either one ends the run of option letters. In "-qPabc"
        // the scan passes q and stops at index 2; in "-dPics" it ends at d, so the P belongs to a
        // directory name and nothing is masked.
        for (; i < len; i++) {
            if (start[i] == 'd') {
                // With d as the last letter, as in "-qd", the directory is the next word;
                // otherwise it is the rest of this one and no flag is needed.
                if (i + 1 == len) skip_next = 1;
                // Setting i to len tells the test after the loop that no P option was found; the
                // break leaves it at that value.
                i = len;
                break;
            }
            if (start[i] == 'P') break;
        }
        if (i < len) {  // stopped at P
            // Copies everything up to and including the P, so "-qPabc" starts out as "-qP" and the
            // other letters remain visible.
            put(start, i + 1);
            // Characters after the P are the password, and "-qPabc" comes out as "-qP********". If
            // P is the last letter, the password is the next word, and mask_next leaves the
            // masking to that pass.
            if (i + 1 < len)
                put(mask, sizeof mask - 1);
            else
                mask_next = 1;
        } else {
            // No P option in this word: it is copied whole, including any directory attached to a
            // d. A lone "-" comes here too, as the scan starts at index 1, which is already its
            // length.
            put(start, len);
        }
    }
    // out is at most 1099 here, the index of the last byte, so the zero fits even when the value
    // was cut off.
    shown[out] = 0;
    return shown;
}

// Prints to standard output, with flags of 0 in every message. At high quiet levels only a bare
// number comes out, which a script can compare.
void show_version_screen() {
    if (G.opt_quiet > 3) {
        // Puts the three numbers into one: 1, 2 and 3 give 123. As in the banner, minor and patch
        // need to be single digits to stay distinct, since 1, 2 and 13 would give 133, the same as
        // 1, 3 and 3.
        message(0, "%d\n", PELKO_MAJOR * 100 + PELKO_MINOR * 10 + PELKO_PATCH);
        return;
    }
    banner(0);
    message(0,
            "Latest sources and executables are published with the pelko project;\n"
            "see README for where to find them.\n\n");
    // This one line bypasses the sink; version() flushes before and after it, so it still appears
    // between the messages around it.
    version();
    message(0, "Pelko special compilation options:\n");
    // The entries in #ifdef blocks depend on the macros the build defines, so the length of the
    // list varies and the loop below takes it from the array. Support for another library method
    // needs its own entry here to be shown.
    static const char *const features[] = {
        "PELKO_CLEAN_BUILD (PKZIP 0.9x unreducing method not supported)",
        "TIMESTAMP",
        "USE_EF_UT_TIME",
        "USE_UNSHRINK (PKZIP 1.x unshrinking method supported)",
        "USE_DEFLATE64 (PKZIP 4.x Deflate64(tm) supported)",
        "VMS_TEXT_CONV",
        "ZIP64_SUPPORT (PKZIP 4.5 zip64: archives and members of 4 GiB and more)",
    // The methods read through a library, as this build has them.
#ifdef PELKO_HAVE_BZIP2
        "USE_BZIP2 (PKZIP 4.6 bzip2 method supported, through libbz2)",
#endif
#ifdef PELKO_HAVE_LZMA
        "USE_LZMA (PKZIP 6.3 LZMA and xz methods supported, through liblzma)",
#endif
#ifdef PELKO_HAVE_ZSTD
        "USE_ZSTD (PKZIP 6.3 Zstandard method supported, through libzstd)",
#endif
#ifdef PELKO_HAVE_AES
        "USE_AES_WG (WinZip AES encryption supported, through Nettle)",
#endif
    };
    for (const char *f : features) message(0, "        %s\n", f);
    message(0, "        [decryption, version %d.%d%s of %s]\n", DECRYPT_MAJOR, DECRYPT_MINOR, "",
            decrypt_date);
    message(0, "\nPelko and Velumin environment options:\n");
    // All four are listed whichever mode is running, so settings that apply only to the other mode
    // can be seen as well.
    static const char *const variables[] = {"PELKO", "PELKOOPT", "VELUMIN", "VELUMINOPT"};
    for (const char *name : variables) {
        const char *value = getenv(name);
        // An unset variable (null) and an empty one both show as [none]. Names are right-aligned
        // in 16 columns so the colons line up, and %.1024s limits a long value to far less than
        // the message text area holds. The masked value sits in a static buffer, which is fine
        // here because each message is formatted before the next variable is fetched.
        message(0, "%16s:  %.1024s\n", name, value && *value ? masked_env_value(value) : "[none]");
    }
}
