@echo off
echo Hello from Vantor 1.1!
type "%~dp0..\data\greetings\en.txt"
type "%~dp0..\data\greetings\de.txt"
