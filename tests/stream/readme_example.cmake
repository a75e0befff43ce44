# Writes the README's stream example as a C program: the first C block of the section "The
# stream layer" of README.md, as printed, inside a main of its own.
# Run with cmake -DREADME=<README.md> -DOUTPUT=<file.c> -P readme_example.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${README} readme)
string(FIND "${readme}" "\n## The stream layer\n" section_at)
if(section_at EQUAL -1)
  message(FATAL_ERROR "${README} has no section \"The stream layer\"")
endif()
string(SUBSTRING "${readme}" ${section_at} -1 section)
string(FIND "${section}" "\n```c\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "the section \"The stream layer\" of ${README} has no C block")
endif()
math(EXPR begin "${begin} + 6")
string(SUBSTRING "${section}" ${begin} -1 section)
string(FIND "${section}" "\n```" end)
string(SUBSTRING "${section}" 0 ${end} code)
file(WRITE ${OUTPUT}.new "/* The stream example of README.md (\"The stream layer\"), as printed there. */
#include <stdint.h>
#include <stdio.h>

#include \"audcap/stream.h\"

int main(void)
{
${code}
    return 0;
}
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
