# The portable code and its tests as 32-bit x86 Linux programs (g++ -m32 from g++-multilib), run
# directly where the machine's kernel starts 32-bit programs and through qemu-i386 where it does
# not (not every machine here does; scripts/runs-32bit.sh tells). Setup.exe is 32-bit, so this is
# where pointer, size_t and register widths of the product's own code get exercised.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Decided once per configure (the toolchain file is read again for every compiler check); the
# cache keeps the answer, which the test command reports.
if(NOT DEFINED ENV{KSRN_X86_RUN})
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/runs-32bit.sh
                  RESULT_VARIABLE runs32 OUTPUT_QUIET ERROR_QUIET)
  if(runs32 EQUAL 0)
    set(ENV{KSRN_X86_RUN} directly)
  else()
    set(ENV{KSRN_X86_RUN} qemu-i386)
  endif()
endif()
set(KSRN_X86_RUN $ENV{KSRN_X86_RUN} CACHE INTERNAL "How the x86 tests run: directly or qemu-i386")
if(KSRN_X86_RUN STREQUAL "qemu-i386")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
endif()
# A 64-bit GoogleTest cannot link here: it is compiled from Debian's sources (cmake/KsrnTesting.cmake).
set(KSRN_GTEST_FROM_SOURCE ON)
