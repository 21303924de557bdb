// The editor's side of the plug-in interface, for running a plug-in module with --plugin.
#include "cli/editor_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/stream_io.h"

namespace {

int QF_CDECL service_set_cache_size(void*, int, int, int, int)
{
    return 1;  // the window always holds n-2 to n+2
}

// editp is the editor_host that run_editor_frame stores in info, so this answers only for the
// frame being run. The clamp needs at least one frame: with frame_n 10, a request for -2 gets
// frame 0 and one for 11 gets frame 9.
PIXEL_YC* QF_CDECL service_get_cache_frame(void*, void* editp, int n, int* w, int* h)
{
    editor_host& host = *static_cast<editor_host*>(editp);
    // Requests outside the clip get its nearest frame; the driver replaces them at the clip ends.
    PIXEL_YC* frame = host.frame(host.frame_context, std::clamp(n, 0, host.frame_n - 1));
    if (w != nullptr) *w = host.info.w;
    if (h != nullptr) *h = host.info.h;
    return frame;
}

// Every other service is a trap: this host provides only what the filter is known to call.
template <int I>
void QF_CDECL service_trap()
{
    std::fprintf(stderr, "quillfen: the filter called host service %d, which this host does not provide\n", I);
    // _Exit need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(1);
}

template <int... I>
void fill_traps(EXFUNC& ex, std::integer_sequence<int, I...>)
{
    // Each slot gets its own instantiation, so the message can name the number called.
    const exfunc_opaque traps[] = {&service_trap<I>...};
    // Slots 44 and 50 are left out here, being the two services start_editor_filter sets by name.
    // The later arrays restart at zero: slot 45 goes to unused_45_49[0].
    for (int i = 0; i < 44; ++i) ex.unused_0_43[i] = traps[i];
    for (int i = 45; i < 50; ++i) ex.unused_45_49[i - 45] = traps[i];
    for (int i = 51; i < 73; ++i) ex.unused_51_72[i - 51] = traps[i];
}

}  // namespace

// Must come before start_editor_filter, which dereferences the table stored here.
void check_editor_table(editor_host& host, const editor_module& module)
{
    const FILTER_DLL* table = module.get_table != nullptr ? module.get_table() : nullptr;
    host.table = table;
    if (table == nullptr || table->func_proc == nullptr) fail(1, "the filter module has no filter table");
    if (table->track_n > level_count || table->check_n > switch_count)
        fail(1, "the filter table lists " + std::to_string(table->track_n) + " track bars and " +
                    std::to_string(table->check_n) + " check boxes; this host knows 8 and 4");
}

std::string start_editor_filter(editor_host& host, const quillfen_settings& settings)
{
    std::memset(&host.services, 0, sizeof host.services);
    fill_traps(host.services, std::make_integer_sequence<int, 73>());
    host.services.set_ycp_filtering_cache_size = &service_set_cache_size;
    host.services.get_ycp_filtering_cache_ex = &service_get_cache_frame;
    // Levels and switches are counted separately, so a level, a switch and a level fill track[0],
    // check[0] and track[1]. The order of setting_descriptions therefore has to match the
    // plug-in's own numbering.
    int level = 0;
    int box = 0;
    for (const setting_description& d : setting_descriptions) {
        (d.kind == setting_kind::level ? host.track[level++] : host.check[box++]) = settings.*d.member;
    }
    // The filter works on a copy whose pointers lead into host, so host must stay in place until
    // stop_editor_filter.
    host.filter = *host.table;
    host.filter.track = host.track;
    host.filter.check = host.check;
    host.filter.exfunc = &host.services;
    // A filter without func_init counts as started.
    const int started = host.filter.func_init != nullptr ? host.filter.func_init(&host.filter) : 1;
    return started == 0 ? "its start-up reported a failure" : std::string();
}

const PIXEL_YC* run_editor_frame(editor_host& host, PIXEL_YC* edit, PIXEL_YC* temp, int w, int h, int max_w, int n,
                                 int frame_n)
{
    FILTER_PROC_INFO& info = host.info;
    std::memset(&info, 0, sizeof info);
    info.ycp_edit = edit;
    info.ycp_temp = temp;
    info.w = w;
    info.h = h;
    info.max_w = max_w;
    info.max_h = h;
    info.frame = n;
    info.frame_n = frame_n;
    info.org_w = w;
    info.org_h = h;
    info.editp = &host;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = max_w * static_cast<int>(sizeof(PIXEL_YC));
    // Set before func_proc, since service_get_cache_frame clamps to it during the call.
    host.frame_n = frame_n;
    host.filter.func_proc(&host.filter, &info);
    // Read back from info because the filter may swap ycp_edit and ycp_temp, leaving the result in
    // either buffer.
    return info.ycp_edit;
}

void stop_editor_filter(editor_host& host)
{
    if (host.filter.func_exit != nullptr) host.filter.func_exit(&host.filter);
}
