// The plug-in's filter description: the settings table in the editor's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aviutl/filter_table.h"
#include "state/settings.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
// Where the header is missing, the comparisons of decoded names drop out and the rest of the tests
// still run.
#define QF_HAVE_ICONV 1
#endif

namespace {

#ifdef QF_HAVE_ICONV
// The host shows the names in code page 932; decode them as it would.
std::string from_cp932(const char* text)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Both failures return a text that equals no label, so the caller's comparison fails and
        // shows the reason.
        return "<no CP932 converter>";
    }
    std::string in(text);
    // A character takes one or two bytes in code page 932 and at most three in UTF-8 for the names
    // used here, so four times the input is enough. "ｼｰﾝCHG" is 6 bytes in, 12 out, in a buffer of
    // 28.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size();
    std::size_t dst_left = out.size();
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) {
        return "<not CP932>";
    }
    // iconv lowers dst_left by what it wrote: 28 - 16 left = 12 bytes kept.
    out.resize(out.size() - dst_left);
    return out;
}
#endif

// The description is the settings table: its track bars the levels, its check boxes the switches,
// each label the table's code page 932 bytes of the same name the table gives in UTF-8.
TEST(FilterTable, IsTheSettingsTable)
{
    const FILTER_DLL* table = GetFilterTable();
    // The table mixes levels and switches, while the record keeps them in separate arrays, so each
    // kind has its own index. The order within a kind must therefore match.
    int32_t level = 0;
    int32_t box = 0;
    for (const setting_description& s : setting_descriptions) {
        if (s.kind == setting_kind::level) {
            EXPECT_STREQ(table->track_name[level], s.aviutl_label) << s.name;
            EXPECT_EQ(table->track_s[level], s.minimum) << s.name;
            EXPECT_EQ(table->track_e[level], s.maximum) << s.name;
            EXPECT_EQ(table->track_default[level], s.default_value) << s.name;
            ++level;
        } else {
            EXPECT_STREQ(table->check_name[box], s.aviutl_label) << s.name;
            EXPECT_EQ(table->check_default[box], s.default_value) << s.name;
            ++box;
        }
#ifdef QF_HAVE_ICONV
        EXPECT_EQ(from_cp932(s.aviutl_label), s.label) << s.name;
#endif
    }
    // The loop checks just the entries the table has; comparing the counts also catches a record
    // that announces more or fewer.
    EXPECT_EQ(level, table->track_n);
    EXPECT_EQ(box, table->check_n);
}

TEST(FilterTable, DescribesTheFilterToTheHost)
{
    const FILTER_DLL* table = GetFilterTable();
    ASSERT_NE(table, nullptr);
    // Repeated calls must give the same record, not a new copy.
    EXPECT_EQ(GetFilterTable(), table);

    EXPECT_EQ(table->flag, 0x80000);
    EXPECT_EQ(table->x, 0);
    EXPECT_EQ(table->y, 0);
    EXPECT_STREQ(table->name, "Quillfen");
    EXPECT_STREQ(table->information, "Quillfen " QUILLFEN_VERSION);
    // The line above follows QUILLFEN_VERSION; this one pins the number, so a version change has
    // to be made here as well.
    EXPECT_STREQ(table->information, "Quillfen 1.0.0");

#ifdef QF_HAVE_ICONV
    const char* const track_names[] = {"A", "B", "C", "J", "縦A", "縦B", "横", "ｼｰﾝCHG"};
#endif
    // An assertion that stops the test, because the loop below indexes the arrays up to this
    // count.
    ASSERT_EQ(table->track_n, 8);
    for (int i = 0; i < 8; ++i) {
#ifdef QF_HAVE_ICONV
        EXPECT_EQ(from_cp932(table->track_name[i]), track_names[i]) << "track " << i;
#endif
        EXPECT_EQ(table->track_s[i], 0) << "track " << i;
        EXPECT_EQ(table->track_e[i], 10) << "track " << i;
        EXPECT_EQ(table->track_default[i], 5) << "track " << i;
    }
    // Stored as the code page's bytes, whatever the compiler's character sets.
    EXPECT_EQ(std::strcmp(table->track_name[6], "\x89\xA1"), 0);

#ifdef QF_HAVE_ICONV
    const char* const check_names[] = {"縦方向ドット低減", "横方向ドット低減", "シーンチェンジ", "Check"};
#endif
    // The first three switches start on and the last one off.
    const int check_defaults[] = {1, 1, 1, 0};
    ASSERT_EQ(table->check_n, 4);
    for (int i = 0; i < 4; ++i) {
#ifdef QF_HAVE_ICONV
        EXPECT_EQ(from_cp932(table->check_name[i]), check_names[i]) << "check " << i;
#endif
        EXPECT_EQ(table->check_default[i], check_defaults[i]) << "check " << i;
    }

    // The record must point at the plug-in's own three functions; the callbacks and pointers
    // checked after them must stay null.
    EXPECT_EQ(table->func_proc, filter_proc);
    EXPECT_EQ(table->func_init, filter_init);
    EXPECT_EQ(table->func_exit, filter_exit);
    EXPECT_EQ(table->func_update, nullptr);
    EXPECT_EQ(table->func_WndProc, nullptr);
    EXPECT_EQ(table->track, nullptr);
    EXPECT_EQ(table->check, nullptr);
    EXPECT_EQ(table->ex_data_ptr, nullptr);
    EXPECT_EQ(table->ex_data_size, 0);
    EXPECT_EQ(table->func_save_start, nullptr);
    EXPECT_EQ(table->func_save_end, nullptr);
    EXPECT_EQ(table->exfunc, nullptr);
    EXPECT_EQ(table->hwnd, nullptr);
    EXPECT_EQ(table->dll_hinst, nullptr);
    EXPECT_EQ(table->ex_data_def, nullptr);
    EXPECT_EQ(table->func_is_saveframe, nullptr);
    EXPECT_EQ(table->func_project_load, nullptr);
    EXPECT_EQ(table->func_project_save, nullptr);
    EXPECT_EQ(table->func_modify_title, nullptr);
    EXPECT_EQ(table->dll_path, nullptr);
    EXPECT_EQ(table->reserve[0], 0);
    EXPECT_EQ(table->reserve[1], 0);
}

}  // namespace
