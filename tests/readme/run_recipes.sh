#!/bin/sh
# Runs the README's shell blocks, in the order written and in one shell, from an empty directory that
# stands for a fresh clone: its build/ is the build under test. Every ```sh block of the README carries
# a marker on the line before it:
#   <!-- recipe -->                    run;
#   <!-- recipe needs TOOL ... -->     run where every TOOL is there (convert: ImageMagick's), else
#                                      skipped with a note, so such a block must not feed a later one;
#                                      with SLICELAP_RECIPES_ALL set (CI sets it), a missing TOOL fails;
#   <!-- not a recipe: REASON -->      not run (set-up steps that build or install).
# A ```sh block without a marker, or a README without any recipe, fails the test: a new command block
# is either run here or says why not.
# usage: run_recipes.sh README BUILD_DIR WORK_DIR
set -eu
readme=$1
build=$(cd "$2" && pwd)
work=$3

rm -rf "$work"
mkdir -p "$work"
ln -s "$build" "$work/build"
script=$work/recipes.sh

awk -v readme="$readme" '
  function fail(msg) { print readme ":" NR ": " msg > "/dev/stderr"; failed = 1; exit 2 }
  BEGIN {
    print "have() {"
    print "  case $1 in"
    print "    convert) convert -version 2>/dev/null | grep -q ImageMagick ;;"
    print "    *) command -v \"$1\" >/dev/null 2>&1 ;;"
    print "  esac"
    print "}"
    print "skipped() {"
    print "  if [ -n \"${SLICELAP_RECIPES_ALL:-}\" ]; then"
    print "    echo \"-- not run: $1, and SLICELAP_RECIPES_ALL asks for every recipe\" >&2; exit 1"
    print "  fi"
    print "  echo \"-- skipped: $1\""
    print "}"
  }
  inblock && /^```/ {
    inblock = 0
    if (mode == "needs") print "else skipped \"needs" needs "\"; fi"
    next
  }
  inblock { if (mode != "skip") print; next }
  /^```sh[ \t]*$/ {
    inblock = 1
    if (marker ~ /^<!-- recipe -->$/) {
      mode = "run"
    } else if (marker ~ /^<!-- recipe needs [^>]+ -->$/) {
      mode = "needs"
      needs = marker
      sub(/^<!-- recipe needs/, "", needs)
      sub(/ -->$/, "", needs)
    } else if (marker ~ /^<!-- not a recipe: [^>]+ -->$/) {
      mode = "skip"
    } else {
      fail("a sh block without a marker (<!-- recipe -->, <!-- recipe needs TOOL -->, <!-- not a recipe: why -->)")
    }
    marker = ""
    if (mode == "skip") next
    recipes++
    print "echo \"== README line " NR "\""
    if (mode == "needs") {
      n = split(needs, tool, " ")
      cond = ""
      for (i = 1; i <= n; i++) cond = cond (i > 1 ? " && " : "") "have " tool[i]
      print "if " cond "; then"
    }
    next
  }
  /^<!-- (recipe|not a recipe)/ && !/-->$/ { fail("a recipe marker must end on its own line") }
  NF { marker = $0 }
  END {
    if (failed) exit 2
    if (inblock) { print readme ": a sh block that does not end" > "/dev/stderr"; exit 2 }
    if (recipes == 0) { print readme ": no recipe found" > "/dev/stderr"; exit 2 }
  }
' "$readme" > "$script"

cd "$work"
sh -e recipes.sh
echo "README recipes ran to the end"
