# The portable code and its tests as 32-bit x86 Linux programs (g++ -m32 from g++-multilib), run
# through qemu-i386, which runs them whether or not the machine's kernel starts 32-bit programs
# itself (not every machine here does). Setup.exe is 32-bit, so this is where pointer, size_t and
# register widths of the product's own code get exercised.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# A 64-bit GoogleTest cannot link here: it is compiled from Debian's sources (cmake/KsrnTesting.cmake).
set(KSRN_GTEST_FROM_SOURCE ON)
