#!/bin/sh
# Writes the manual page of kalvor from its own help texts, so that the two never disagree:
# help2man makes the page from "kalvor --help" and "kalvor --version", and the --help of
# every command that the overview lists follows the list of commands.
# Usage: kalvor-manpage.sh KALVOR OUTPUT.1.gz
set -eu

kalvor=$1
output=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first line reads "kalvor: WHAT IT IS." and gives the page its one-line NAME.
summary=$("$kalvor" --help | sed -n '1s/^kalvor: *//; 1s/\.$//p')
commands=$("$kalvor" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
if [ -z "$summary" ] || [ -z "$commands" ]; then
    echo "kalvor-manpage.sh: kalvor --help names no summary or no commands" >&2
    exit 1
fi

# Verbatim roff: backslashes and hyphens escaped, a leading dot or quote made literal.
{
    echo '[COMMANDS]'
    for command in $commands; do
        printf '.SS "kalvor %s"\n.nf\n' "$command"
        "$kalvor" "$command" --help | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"
        printf '.fi\n'
    done
} >"$work/commands.h2m"

help2man --no-info --section=1 --name="$summary" --include="$work/commands.h2m" \
    --output="$work/kalvor.1" "$kalvor"
gzip -9n <"$work/kalvor.1" >"$work/kalvor.1.gz"
mv "$work/kalvor.1.gz" "$output"
