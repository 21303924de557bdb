// The settings' range check and the thresholds a frame's stages compare with.
#include "state/settings.h"

namespace {

// The low 16 bits of a product, read as signed: how the thresholds compared with pixel values
// are formed.
int32_t low16(int32_t product) { return static_cast<int16_t>(product); }

// The scene-change clean-up undoes every shifted repair of a frame that keeps fewer than the
// setting times this many.
constexpr int32_t repairs_per_scene_change_step = 192;

}  // namespace

std::string settings_problem(const quillfen_settings& s)
{
    for (const setting_description& d : setting_descriptions) {
        const int32_t v = s.*d.member;
        if (v < d.minimum || v > d.maximum)
            return std::string(d.name) + " must be " + std::to_string(d.minimum) +
                   (d.kind == setting_kind::on_off ? " or " : " to ") + std::to_string(d.maximum) + ", not " +
                   std::to_string(v);
    }
    return std::string();
}

frame_thresholds frame_thresholds_for(const quillfen_settings& s)
{
    frame_thresholds t{};
    t.classifier.contrast = low16(s.b * 10);
    t.classifier.block = low16(s.a * 50);
    t.classifier.smooth = low16(s.c * 4);
    t.classifier.area_luma = low16(s.a * 70);
    t.classifier.area_chroma = low16(s.a * 20 + 250);
    t.classifier.pairs = low16(s.a * 20);
    t.mask = low16(s.c * 4);
    t.detail_gain = static_cast<float>(s.c) * 4.0f * 0.01f;
    t.luma_change = low16(s.j * 20);
    t.scene_change_repairs = s.scene_change_count * repairs_per_scene_change_step;
    t.vertical_neighbour = static_cast<float>(s.vertical_a * 8);
    t.vertical_change = static_cast<float>(s.vertical_a * 4);
    t.vertical_same_sign = static_cast<float>(s.vertical_b * 20);
    t.vertical_opposite_sign = static_cast<float>(s.vertical_b * 50);
    t.horizontal_neighbour = static_cast<int16_t>(s.horizontal * 40);
    t.horizontal_temporal = static_cast<int16_t>(s.horizontal * 20);
    t.vertical_pass = s.vertical_pass == 1;
    t.horizontal_pass = s.horizontal_pass == 1;
    t.scene_change = s.scene_change == 1;
    t.show_check = s.check == 1;
    return t;
}
