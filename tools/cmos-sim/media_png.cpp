// PNG output through libpng.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "tools/cmos-sim/capture_files.h"
#include "tools/cmos-sim/media.h"

namespace cmos_sim {

bool write_png(const std::string &option, const std::string &path, const RgbImage &img, std::string &err) {
  OutputFile out;
  if (!out.open(option, path, err)) return false;
  std::FILE *f = out.file();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // One test covers both failures: info stays null when png could not be created or when the info
  // struct could not. The destroy call accepts a null png.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    err = option + " " + path + ": libpng could not start";
    return false;
  }
  // No error handler was given above, so a failing libpng call below jumps back here with a
  // nonzero value. This branch then frees both structs and returns before commit().
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    err = option + " " + path + ": libpng failed while writing";
    return false;
  }
  png_init_io(png, f);
  // Snapshots are many and small: speed matters more than the last bytes.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows carry no padding, so row y starts at y * width * 3. Widening y first keeps the product
  // out of int range limits.
  for (int y = 0; y < img.height; ++y) {
    png_write_row(png, img.rgb.data() + static_cast<std::size_t>(y) * img.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.commit(err);
}

}  // namespace cmos_sim
