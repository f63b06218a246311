#include "shell/gtk/font_routes.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include <fontconfig/fontconfig.h>

#include "shell/gtk/glib_util.hpp"

namespace veltrun::shell::gtk {

namespace {

struct PatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct FcStringFree {
  void operator()(FcChar8* text) const { FcStrFree(text); }
};
using FcStringPtr = std::unique_ptr<FcChar8, FcStringFree>;

const char* family_at(const FcPattern* pattern, int index, FcValueBinding* binding) {
  FcValue value;
  FcValueBinding ignored;
  if (FcPatternGetWithBinding(pattern, FC_FAMILY, index, &value, binding ? binding : &ignored) !=
          FcResultMatch ||
      value.type != FcTypeString) {
    return nullptr;
  }
  return reinterpret_cast<const char*>(value.u.s);
}

}  // namespace

bool fontconfig_has_family(const std::string& family) {
  PatternPtr asked(FcPatternCreate());
  FcPatternAddString(asked.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, asked.get(), FcMatchPattern);
  FcDefaultSubstitute(asked.get());
  FcResult result;
  PatternPtr found(FcFontMatch(nullptr, asked.get(), &result));
  if (!found) return false;
  // The names that count as the family: the first after substitution, and every one bound to
  // it strongly; the generic families appended weakly do not.
  std::vector<const char*> names;
  FcValueBinding binding;
  for (int i = 0; const char* name = family_at(asked.get(), i, &binding); ++i) {
    if (i == 0 || binding != FcValueBindingWeak) names.push_back(name);
  }
  for (int i = 0; const char* name = family_at(found.get(), i, nullptr); ++i) {
    for (const char* wanted : names) {
      if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(name),
                             reinterpret_cast<const FcChar8*>(wanted)) == 0) {
        return true;
      }
    }
  }
  return false;
}

std::optional<FontEnvironment> write_missing_font_rules(const std::vector<FontStack>& stacks,
                                                        const std::string& identifier) {
  if (stacks.empty()) return std::nullopt;
  GCharPtr path(
      g_build_filename(g_get_user_runtime_dir(), (identifier + "-fonts.conf").c_str(), nullptr));
  const char* previous = std::getenv("FONTCONFIG_FILE");
  // Started by a program this one launched: the environment already names our file.
  if (previous != nullptr && std::string_view(previous) == path.get()) return std::nullopt;

  FcStringPtr base_config(FcConfigFilename(nullptr));
  if (!base_config || !FcInit()) return std::nullopt;
  std::string rules = missing_font_rules(stacks, fontconfig_has_family,
                                         reinterpret_cast<const char*>(base_config.get()));
  if (rules.empty()) return std::nullopt;
  // Written whole under a temporary name and renamed, so a second copy starting at the same
  // moment never reads half a file.
  if (!g_file_set_contents(path.get(), rules.data(), static_cast<gssize>(rules.size()), nullptr)) {
    return std::nullopt;
  }
  FontEnvironment environment{path.get(), std::nullopt};
  if (previous != nullptr) environment.previous = previous;
  return environment;
}

void use_font_rules(const FontEnvironment& environment) {
  g_setenv("FONTCONFIG_FILE", environment.rules_file.c_str(), TRUE);
}

}  // namespace veltrun::shell::gtk
