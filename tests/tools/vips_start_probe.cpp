// libvips started plainly, by a program that takes none of its warnings: the control for the
// build-time tools' check (quiet_start_test.sh), showing that a warning raised while libvips
// starts does reach standard error without the program's handler.
//   vips_start_probe           starts libvips
//   vips_start_probe modules   prints the folder libvips loads its modules from (VIPSHOME
//                              followed), without starting it
#include <vips/vips.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "modules") == 0) {
    const char* libdir = vips_guess_libdir(argv[0], "VIPSHOME");
    if (libdir == nullptr) return 1;
    std::printf("%s/vips-modules-%d.%d\n", libdir, VIPS_MAJOR_VERSION, VIPS_MINOR_VERSION);
    return 0;
  }
  return VIPS_INIT(argv[0]) != 0 ? 1 : 0;
}
