// The trusted origins of CGI_trust_origin, which CGI_cleanup forgets.
#ifndef PLAINCGI_ORIGIN_H
#define PLAINCGI_ORIGIN_H

namespace plaincgi {

void forget_trusted_origins();

// The methods that change nothing, each ended by its zero byte, the list by
// an empty text: GET and HEAD, which the urlencoded intake reads too, then
// OPTIONS. One copy of the texts for the origin check and the intake.
inline constexpr char safe_methods[] = "GET\0HEAD\0OPTIONS\0";
inline constexpr const char *get_method = safe_methods;
inline constexpr const char *head_method = safe_methods + 4;

}  // namespace plaincgi

#endif
