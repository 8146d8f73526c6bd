@echo off
rem Tally Counter: counts the lines you type until you type an empty one.
setlocal enabledelayedexpansion
set count=0
echo Tally Counter 2.1 - type a line and press Enter to count it; an empty line ends.
:next
set line=
set /p line=^> 
if not defined line goto done
set /a count+=1
echo !count!
goto next
:done
echo You counted %count%.
pause
