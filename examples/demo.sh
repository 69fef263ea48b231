#!/bin/sh
# Demo pipeline; filled in as the programs land.
echo "demo: the programs are not built yet"
