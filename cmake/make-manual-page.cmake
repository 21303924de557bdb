# Writes the manual page quillfen.1 from the command's own help, so the page and --help cannot
# drift apart: the options are the help text as the command prints it (--help-all where the
# command has it, else --help), set as a preformatted block; the sections around it are written
# here.
#
# cmake -DQUILLFEN=path/to/quillfen -DOUT=quillfen.1 -DVERSION=1.0.0 -P make-manual-page.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var QUILLFEN OUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-manual-page: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${QUILLFEN}" --help-all OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  execute_process(COMMAND "${QUILLFEN}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "make-manual-page: ${QUILLFEN} --help failed (${status})")
endif()

# Text as roff shows it literally: backslashes escaped, hyphens as the minus signs options type, and a line that begins with a dot or an
# apostrophe (a request to roff) led by a zero-width character.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
roff_literal("${help}" options)

set(page [=[
.TH QUILLFEN 1 "" "quillfen %VERSION%" "User Commands"
.SH NAME
quillfen \- reduce dot crawl in NTSC composite video captures
.SH SYNOPSIS
.B quillfen
[\fIoptions\fR] \fIINPUT\fR \fIOUTPUT\fR
.br
.B quillfen demo
[\fIDIR\fR] [\fB\-\-frames\fR \fIN\fR] [\fIoptions\fR]
.SH DESCRIPTION
.B quillfen
takes out the dots that crawl along colour edges in video captured from a composite (yellow)
connection: a VCR, a Laserdisc player, a games console, a broadcast tuner.
It compares every frame with its neighbours in time, repairs the dots from them, and removes
what is left along columns and rows.
.PP
It reads and writes Y4M video of 8 to 16 bits, 720 x 480 or smaller.
\fIINPUT\fR and \fIOUTPUT\fR are files, or \fB\-\fR for standard input and output, so
.B quillfen
sits between two
.BR ffmpeg (1)
commands.
It handles the video only: take the sound from the original capture when the result is encoded.
Filter interlaced video as it was captured, before deinterlacing or resizing.
.SH OPTIONS
The command's own help, as
.B quillfen \-\-help
prints it:
.PP
.nf
%OPTIONS%
.fi
.SH EXIT STATUS
0 on success, 1 on an input, output or runtime error, 2 on a usage error; after Ctrl-C 130,
after SIGTERM 143 (also when the output closes after it); 141 when the program reading the output
closed it before the end.
.SH EXAMPLES
Filter a capture and encode it losslessly, keeping its sound:
.PP
.nf
ffmpeg \-i capture.avi \-f yuv4mpegpipe \- | quillfen \- \- |
  ffmpeg \-i \- \-i capture.avi \-map 0:v \-map 1:a \-c:v ffv1 \-c:a copy clean.mkv
.fi
.PP
Try the filter on a made-up capture, with pictures of the result:
.PP
.nf
quillfen demo
.fi
.SH SEE ALSO
.BR ffmpeg (1),
.BR vspipe (1).
The README that comes with quillfen (in share/doc/quillfen) describes the settings, the AviUtl and
VapourSynth plug-ins, formats and interlacing.
]=])
string(REPLACE "%VERSION%" "${VERSION}" page "${page}")
string(REPLACE "%OPTIONS%" "${options}" page "${page}")
string(REGEX REPLACE "\n+\\.fi" "\n.fi" page "${page}")
file(WRITE "${OUT}" "${page}")
