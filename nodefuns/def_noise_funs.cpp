// The noise generators: point-wise noise of coordinates (category 0x1000,
// whose nodes own a noise cache, and hex_tiles), whole noise images (noise,
// noise2, noise3), per-frame static and the random generators. Table entries
// 103 to 116.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Defines fourteen generators, which differ mainly in where their variation comes from. The
// coordinate-driven ones take a 2-element coords argument and are evaluated point by point, so
// they declare no planes. The noise images take no coordinates, and static takes no arguments at
// all; both must be barred from constant folding, or they could collapse into a single value. The
// remaining random functions depend on their arguments alone.
void def_noise_funs() {
  def_node_fun("warp_noise", 4, 0x1000);
  def_4arg_names("coords", "frequency", "octaves", "rand_seed");
  def_4arg_restrictions(32, 16, 16, 16);
  // frequency may be one value or one per axis; the result has 1 element either way. warp_noise2
  // and warp_noise3 follow the same pattern with 2 and 3 result elements, and the three share a
  // background function.
  def_4arg_types(2, 1, 1, 1, 1, warp_noise_2x11);
  def_4arg_types(2, 2, 1, 1, 1, warp_noise_2x11);
  def_background_pixel_fun(warped_noise_background_pixel_fun);

  def_node_fun("warp_noise2", 5, 0x1000);
  def_5arg_names("coords", "frequency", "octaves", "rand_seed", "scale");
  def_5arg_restrictions(32, 16, 16, 16, 16);
  def_5arg_types(2, 1, 1, 1, 1, 2, warp_noise2_2x111);
  def_5arg_types(2, 2, 1, 1, 1, 2, warp_noise2_2x111);
  def_background_pixel_fun(warped_noise_background_pixel_fun);

  def_node_fun("warp_noise3", 4, 0x1000);
  def_4arg_names("coords", "frequency", "octaves", "rand_seed");
  def_4arg_restrictions(32, 16, 16, 16);
  def_4arg_types(2, 1, 1, 1, 3, warp_noise3_2x11);
  def_4arg_types(2, 2, 1, 1, 3, warp_noise3_2x11);
  def_background_pixel_fun(warped_noise_background_pixel_fun);

  // Image functions without an image argument; never folded.
  def_node_fun("noise", 4, 0x8);
  def_4arg_names("frequency", "octaves", "shift", "rand_seed");
  def_4arg_restrictions(16, 16, 16, 16);
  // Frequency again has 1 or 2 elements, and shift has 2, one for each axis.
  def_4arg_types(1, 1, 2, 1, 1, fnoise_x121);
  def_4arg_types(2, 1, 2, 1, 1, fnoise_x121);
  def_never_constant_p();
  def_need_long_image();
  def_image_info(-1, 1, 0);
  def_background_pixel_fun(half_background_pixel_fun);

  def_node_fun("noise2", 5, 0x8);
  def_5arg_names("frequency", "octaves", "shift", "rand_seed", "scale");
  def_5arg_restrictions(16, 16, 16, 16, 16);
  def_5arg_types(1, 1, 2, 1, 1, 2, fnoise2_x1211);
  def_5arg_types(2, 1, 2, 1, 1, 2, fnoise2_x1211);
  def_never_constant_p();
  def_need_long_image();
  def_image_info(-1, 1, 0);
  // noise2 is the only function here with a pass-argument function. Unlike noise and noise3, it
  // sets no background function.
  def_pass_arg_fun(noise2_pass_arg_fun);

  // Shares noise's kernel; the result count (3) tells them apart.
  def_node_fun("noise3", 4, 0x8);
  def_4arg_names("frequency", "octaves", "shift", "rand_seed");
  def_4arg_restrictions(16, 16, 16, 16);
  def_4arg_types(1, 1, 2, 1, 3, fnoise_x121);
  def_4arg_types(2, 1, 2, 1, 3, fnoise_x121);
  def_never_constant_p();
  def_need_long_image();
  def_image_info(-1, 1, 0);
  def_background_pixel_fun(half_background_pixel_fun);

  def_node_fun("static", 0, 0x8);
  def_0arg_fun(1, static1);
  // A node without arguments has nothing that varies, so it would pass for a constant. The time
  // flag and the cache flag add that a new pattern is due in each frame.
  def_never_constant_p();
  def_time_vary_p();
  def_never_cache_p();
  def_background_pixel_fun(half_background_pixel_fun);

  def_node_fun("static2", 0, 0x8);
  def_0arg_fun(2, static2);
  def_never_constant_p();
  def_time_vary_p();
  def_never_cache_p();
  // The 2-element variant uses a zero background, where static and static3 use a half.
  def_background_pixel_fun(zero_background_pixel_fun);

  def_node_fun("static3", 0, 0x8);
  def_0arg_fun(3, static3);
  def_never_constant_p();
  def_time_vary_p();
  def_never_cache_p();
  def_background_pixel_fun(half_background_pixel_fun);

  def_node_fun("random", 1, 0x8);
  def_1arg_names("seed");
  // Not barred from folding: with a constant seed the result is one value for the whole image.
  def_1arg_types(1, 1, random_1);

  def_node_fun("spots", 4, 0x1000);
  def_4arg_names("coords", "frequency", "radius", "rand_seed");
  def_4arg_restrictions(32, 16, 16, 16);
  def_4arg_types(2, 1, 1, 1, 1, spots_2x11);
  def_4arg_types(2, 2, 1, 1, 1, spots_2x11);

  def_node_fun("voronoi", 4, 0x1000);
  def_4arg_names("coords", "frequency", "rotate_centers", "rand_seed");
  def_4arg_restrictions(32, 16, 16, 16);
  def_4arg_types(2, 1, 1, 1, 1, voronoi_2x11);
  def_4arg_types(2, 2, 1, 1, 1, voronoi_2x11);

  def_node_fun("hex_tiles", 3, 0x800);
  def_3arg_names("coords", "frequency", "revs");
  def_3arg_restrictions(32, 16, 16);
  // Takes no seed, and its category differs from that of spots and voronoi, so its nodes do not
  // own a noise cache.
  def_3arg_types(2, 1, 1, 1, hex_tiles_2x1);
  def_3arg_types(2, 2, 1, 1, hex_tiles_2x1);

  def_node_fun("sawtooth_plus_noise", 8, 0x8);
  def_8arg_names("seed", "time", "octaves", "weight_noise", "weight_saw", "threshold", "frequency",
                 "noise_freq");
  def_8arg_restrictions(16, 16, 16, 16, 16, 16, 16, 16);
  // Eight scalars give a 2-element result, the only row in this group where scalars alone do so.
  def_8arg_types(1, 1, 1, 1, 1, 1, 1, 1, 2, sawtooth_plus_noise_2);
}
