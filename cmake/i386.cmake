# 32-bit x86 with the native compiler, against Debian's multiarch packages.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Times are doubles that are stored, sent and compared for equality. The x87 unit would keep extra
# digits in its registers, so that a time could differ from its own copy.
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
