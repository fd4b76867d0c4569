#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: a program that never comes up.
exec sleep 3600
