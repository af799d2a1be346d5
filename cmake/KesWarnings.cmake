# Warning and sanitizer flags shared by every target of the project.
add_library(kes_options INTERFACE)
target_compile_options(kes_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)
if(MINGW)
  target_compile_definitions(kes_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(KES_SANITIZE STREQUAL "address")
  set(_kes_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(KES_SANITIZE STREQUAL "thread")
  set(_kes_san -fsanitize=thread)
endif()
if(_kes_san)
  add_compile_options(${_kes_san})
  add_link_options(${_kes_san})
endif()

# Everything a shipped Windows binary needs is linked in, so it loads without runtime DLLs.
function(kes_static_runtime target)
  if(MINGW)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# A fuzz tree instruments every library, so the fuzzer sees coverage inside the parsers.
if(KES_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
