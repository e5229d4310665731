#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The screen cast chooser of the portal tests, in place of the desktop's dialog: it
# counts how often it was asked, refuses while "$WLSTACK_DIR/refuse" exists, and
# otherwise shares the only output.
echo asked >> "$WLSTACK_DIR/chooser.log"
[ -e "$WLSTACK_DIR/refuse" ] && exit 1
echo HEADLESS-1
