/*
 * Reads and sets the playback volume and the mute switch of ALSA's "Master" element. Each call
 * opens a mixer of its own through one helper, works on the element and closes the mixer on
 * return, so no state is kept between calls. Levels are scaled between 0 to 1 and the element's
 * own integer range.
 */
#include "platform/audio/MasterVolume.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace ksaudio {
namespace {

struct MixerClose {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerClose>;

// The opened mixer of the default card and its "Master" element; the element
// belongs to the mixer and lives as long as it.
struct MasterElement {
    Mixer mixer;
    snd_mixer_elem_t* elem = nullptr;
};

bool OpenMaster(MasterElement* out)
{
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0 || !raw)
        return false;
    Mixer mixer(raw);
    if (snd_mixer_attach(mixer.get(), "default") < 0 || snd_mixer_selem_register(mixer.get(), nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer.get()) < 0)
        return false;
    snd_mixer_selem_id_t* sid = nullptr;
    // Allocated on this function's stack: it needs no free, but must not be used after the return.
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, "Master");
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer.get(), sid);
    if (!elem)
        return false;
    // Ownership moves out only once the element is found; on the earlier returns the local owner
    // closes the mixer.
    out->mixer = std::move(mixer);
    out->elem = elem;
    return true;
}

}  // namespace

bool GetMasterLevel(double* level)
{
    MasterElement master;
    if (!level || !OpenMaster(&master) || !snd_mixer_selem_has_playback_volume(master.elem))
        return false;
    long minimum = 0;
    long maximum = 0;
    long value = 0;
    // An empty range is refused because the scaling below divides by its width.
    if (snd_mixer_selem_get_playback_volume_range(master.elem, &minimum, &maximum) < 0 || maximum <= minimum ||
        snd_mixer_selem_get_playback_volume(master.elem, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
        return false;
    *level = double(value - minimum) / double(maximum - minimum);
    return true;
}

bool SetMasterLevel(double level)
{
    if (level < 0 || level > 1)
        return false;
    MasterElement master;
    if (!OpenMaster(&master) || !snd_mixer_selem_has_playback_volume(master.elem))
        return false;
    long minimum = 0;
    long maximum = 0;
    if (snd_mixer_selem_get_playback_volume_range(master.elem, &minimum, &maximum) < 0 || maximum <= minimum)
        return false;
    // Adding 0.5 before the cast rounds to the nearest step: in a range of 0 to 87, level 0.5
    // gives 43.5 + 0.5 = 44, and level 1 gives 87.5, cut to 87.
    const long value = minimum + long(level * double(maximum - minimum) + 0.5);
    return snd_mixer_selem_set_playback_volume_all(master.elem, value) >= 0;
}

bool SetMasterMuted(bool muted)
{
    MasterElement master;
    if (!OpenMaster(&master) || !snd_mixer_selem_has_playback_switch(master.elem))
        return false;
    // The switch means "sound on", hence the inverted value.
    return snd_mixer_selem_set_playback_switch_all(master.elem, muted ? 0 : 1) >= 0;
}

}  // namespace ksaudio
