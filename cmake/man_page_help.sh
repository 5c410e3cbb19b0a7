#!/bin/sh
# Runs a program for help2man (man_pages.cmake): `man_page_help.sh PROGRAM
# OPTION` prints what `PROGRAM OPTION` prints, with each further line of the
# help's usage paragraph that starts with the program's name (indented under
# the first "Usage:" line) written as help2man reads a usage line, "  or: ...",
# so that every usage line lands in SYNOPSIS.
program=$1
shift
name=$(basename "$program")
"$program" "$@" | sed "2,/^\$/ s/^ *\\(${name}\\)\\( \\|\$\\)/  or: \\1\\2/"
