# The disk programs: starter, deployr and the machine's command interpreter
# as they go onto a demo floppy, which must leave room for the demo itself.
#
# Each program carries the whole platform (the terminal, DOS's services, the
# drives and images, DOSBox's launch, the hand-over to a child), which is
# most of its code and the same in all three. So the code goes onto the disk
# once: the overlay DEPLOYR.OVL holds the three programs' mains and all they
# link, and each program is a stub of 14 KB that runs the overlay beside it
# as that program (programs/stub.cpp, programs/overlay_main.cpp).
# programs/disk_programs.h names the files; the build reads the names from
# there (deployr_disk_program_names below).
#
# How the stub runs it, and why so: it finds the overlay in the folder of
# its own file (/proc/self/exe), under its exact name or in any other case,
# opens it without following a link, checks that it is a whole program, and
# runs it in the same process with fexecve, its name and version as
# argument 1. Weighed against the other ways:
# - a shared library named by DT_NEEDED, found through RUNPATH $ORIGIN: the
#   loader wants the library's exact host name, while an image drive brings
#   a disk's files in under their upper-case DOS names and a user's copy may
#   change the case; a missing or damaged library is the loader's message
#   and exit code 127, before any code of ours runs; and every library would
#   be built as position-independent code, the decoders' with it;
# - a stub that dlopens the overlay: it finds it as this stub does, but the
#   overlay is then a library (position-independent, loaded into a process
#   whose program is the stub), with the C++ run time loaded late;
# - the stub that fexecves: the overlay is an ordinary program, built as the
#   three were, so its decoders are the same code; the process, its group
#   and its descriptors stay; a program of the machine, started by
#   descriptor, runs as before. It costs one more exec per program start.
# A stub whose overlay is missing, unreadable, a link, damaged or of another
# version says so in one line on standard error and ends with exit code 1.
#
# deployr_disk_program(PROGRAM) beside each program's add_executable (the
# overlay's and the stubs'), and deployr_disk_program_libraries() once every
# target is defined, make each small:
# - its own code and the libraries it links, but for those defined under
#   extraction/ (the decoders, the checksums and the block loop, which
#   keep the build type's optimisation, so that decoding loses no speed),
#   compiled for size (-Os) with link-time optimisation, every function and
#   object in a section of its own;
# - linked with link-time optimisation for size, unused sections dropped;
# - without symbols or debugging information: the debugging information goes
#   into build/debug/FILE.debug (gdb -s build/debug/DEPLOYR.OVL.debug
#   build/disk/DEPLOYR.OVL), the program keeps a link to it.
#
# The libraries keep ordinary object code beside their link-time form (GCC's
# fat objects), so the tests and tools that link them link as before, without
# link-time optimisation. Clang has no such objects before version 17: there
# the libraries are compiled for size (-Oz) without it. A sanitizer or
# fuzzing build keeps its stubs and overlay as they are (with their
# instrumentation they fit no floppy anyway), made the same way.
#
# The four files must take at most 640 KB together, so that a 1.44 MB floppy
# keeps about 800 KB for the demo (tests/e2e/demo_floppy_test.cpp holds them
# to it). As three programs of their own they took 713,104 bytes with g++
# once the interpreter and the image drives had grown (643,464 before),
# each carrying the platform; as the overlay and three stubs, 524,600 (the
# overlay 480,416, each stub 14,728, most of that the page alignment of its
# code apart from its data, which -z noseparate-code would save 4 KB of,
# for code that cannot then be kept from the headers' and data's pages: not
# done), and each KB of shared code costs one KB instead of three. Clang's
# take 634,424 (the overlay 590,432, each stub 14,664), a Release build's
# with Debian's flags 553,320 (509,088 and 14,744).

# The programs' file names from programs/disk_programs.h, the one place that
# names them: DEPLOYR_OVERLAY_FILE and DEPLOYR_DISK_PROGRAM_FILES.
function(deployr_disk_program_names)
  set(header ${CMAKE_SOURCE_DIR}/programs/disk_programs.h)
  file(STRINGS ${header} overlay REGEX "kOverlayFile\\[\\] = \"[^\"]+\";")
  file(STRINGS ${header} programs REGEX "kProgramFiles\\[\\] = {.*};")
  string(REGEX MATCH "\"([^\"]+)\"" found "${overlay}")
  set(overlay_file ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "\"[^\"]+\"" names "${programs}")
  string(REPLACE "\"" "" names "${names}")
  if(NOT overlay_file OR NOT names)
    message(FATAL_ERROR "${header} names no overlay (kOverlayFile) or no programs (kProgramFiles)")
  endif()
  set(DEPLOYR_OVERLAY_FILE ${overlay_file} PARENT_SCOPE)
  set(DEPLOYR_DISK_PROGRAM_FILES ${names} PARENT_SCOPE)
endfunction()
deployr_disk_program_names()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/programs/disk_programs.h)

# Whether a target is a library of this project whose code the disk programs
# take as it is: one defined under extraction/.
function(deployr_keeps_its_speed target result)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  if(relative STREQUAL "extraction" OR relative MATCHES "^extraction/")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The project's static libraries that `target` links, directly or through
# other libraries, appended to the list `out`.
function(deployr_linked_libraries target out)
  set(found ${${out}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${current} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endforeach()
    foreach(item IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported OR item IN_LIST found)
        continue()
      endif()
      list(APPEND found ${item})
      list(APPEND pending ${item})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The options of the disk programs' code, in `compile` and `link`.
function(deployr_size_options compile link)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(compile_options -Os -flto=auto -ffat-lto-objects)
    set(link_options -Os -flto=auto)
  else()
    # Clang's -Os keeps much of -O2's unrolling and inlining; -Oz is its size.
    set(compile_options -Oz)
    set(link_options -Oz)
  endif()
  list(APPEND compile_options -ffunction-sections -fdata-sections)
  list(APPEND link_options -Wl,--gc-sections)
  set(${compile} ${compile_options} PARENT_SCOPE)
  set(${link} ${link_options} PARENT_SCOPE)
endfunction()

# deployr_disk_program(PROGRAM), in the folder that defines PROGRAM: its own
# code for size, its link, and its debugging information moved aside.
function(deployr_disk_program program)
  if(DEPLOYR_SANITIZE OR DEPLOYR_FUZZ)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY DEPLOYR_DISK_PROGRAMS ${program})
  deployr_size_options(compile_options link_options)
  target_compile_options(${program} PRIVATE ${compile_options})
  target_link_options(${program} PRIVATE ${link_options})
  if(CMAKE_OBJCOPY)
    set(debug_dir ${CMAKE_BINARY_DIR}/debug)
    set(debug_file ${debug_dir}/$<TARGET_FILE_NAME:${program}>.debug)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${debug_file}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${program}>
      VERBATIM)
  else()
    target_link_options(${program} PRIVATE -s)
  endif()
endfunction()

# After every target is defined: the libraries that the disk programs link
# (but those under extraction/) compiled for size.
function(deployr_disk_program_libraries)
  get_property(programs GLOBAL PROPERTY DEPLOYR_DISK_PROGRAMS)
  set(libraries)
  foreach(program IN LISTS programs)
    deployr_linked_libraries(${program} libraries)
  endforeach()
  deployr_size_options(compile_options link_options)
  foreach(library IN LISTS libraries)
    get_target_property(type ${library} TYPE)
    deployr_keeps_its_speed(${library} keeps)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT keeps)
      target_compile_options(${library} PRIVATE ${compile_options})
    endif()
  endforeach()
endfunction()
