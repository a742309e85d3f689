# corvane_lean_link(<target> <export option> <export list file>)
#
# ELF only. Links a program or library that is loaded at every launch so that loading it costs little
# (bench/README.md has the measurements):
# - The C++ runtime is linked statically, with unused sections dropped: loading and relocating the
#   shared one costs far more than our own start-up work, and the JVM's libraries may not load it at
#   all. Sanitizer builds keep the shared runtime, whose allocation functions the sanitizers replace.
# - Only the symbols named in the list file are exported (<export option> is --dynamic-list for an
#   executable, --version-script for a library), which also keeps the static C++ runtime from
#   standing in for the one other libraries of the process load.
# - Relative relocations are packed (DT_RELR) where the linker can: the table the loader reads at
#   every start shrinks from tens of kilobytes to well under one.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" CORVANE_LINKER_PACKS_RELOCATIONS)

function(corvane_lean_link target export_option export_list)
  target_link_options(${target} PRIVATE "LINKER:${export_option}=${export_list}"
    "LINKER:-O1" "LINKER:--as-needed" "LINKER:--gc-sections")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${export_list})
  if(CORVANE_LINKER_PACKS_RELOCATIONS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  if(NOT CORVANE_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endfunction()
