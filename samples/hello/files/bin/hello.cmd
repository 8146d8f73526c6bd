@echo off
echo Hello from Vantor!
type "%~dp0..\data\greetings\en.txt"
