# Turns the assembled master boot loader (BIN) into a C++ source (OUT) that
# defines MasterBootTemplate: the code, then zeros up to 224 bytes.
# The code may take at most 219 bytes.

if(NOT DEFINED BIN OR NOT DEFINED OUT)
  message(FATAL_ERROR "embed_loader.cmake needs -DBIN=<loader binary> -DOUT=<source to write>")
endif()
if(NOT EXISTS "${BIN}")
  message(FATAL_ERROR "boot loader binary ${BIN} not found")
endif()

set(TEMPLATE_SIZE 224)
set(CODE_LIMIT 219)

file(SIZE "${BIN}" code_size)
if(code_size GREATER CODE_LIMIT)
  message(FATAL_ERROR
    "boot loader is ${code_size} bytes, at most ${CODE_LIMIT} fit in the master boot code area")
endif()
if(code_size EQUAL 0)
  message(FATAL_ERROR "boot loader binary ${BIN} is empty")
endif()

file(READ "${BIN}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(bytes "")
set(count 0)
set(pos 0)
while(count LESS TEMPLATE_SIZE)
  if(pos LESS hex_length)
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    math(EXPR pos "${pos} + 2")
  else()
    set(byte "00")
  endif()
  math(EXPR column "${count} % 12")
  if(column EQUAL 0)
    string(APPEND bytes "\n   ")
  endif()
  string(APPEND bytes " 0x${byte},")
  math(EXPR count "${count} + 1")
endwhile()

set(content "// Generated from maint/boot_loader.asm by maint/embed_loader.cmake.\n\
#include \"maint/boot_loader.h\"\n\
\n\
// ${code_size} bytes of loader code and messages, zeros to the end.\n\
extern const uint8_t MasterBootTemplate[${TEMPLATE_SIZE}] = {${bytes}\n};\n")

# Rewrite only when the content changes, so unchanged code is not rebuilt.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
