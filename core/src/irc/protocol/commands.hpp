#pragma once
// The one list of the commands and numeric replies that the message parser knows: the classic
// client protocol of RFC 1459 and RFC 2812, plus the IRCv3 commands the session handles as
// ordinary commands (CAP, AUTHENTICATE, ACCOUNT, BATCH, CHGHOST, METADATA, MONITOR). Every other
// word is an unknown ("raw") command, handed on unchanged; every three-digit word is a numeric
// reply, known or not. Registration and the session loop decide by this list, so it lives only
// here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo_core::irc {

// X(name): the command as it appears on the wire (matched without regard to ASCII case).
#define KIVO_IRC_KNOWN_COMMANDS(X)                                                                        \
  /* connection registration */                                                                         \
  X(PASS) X(NICK) X(USER) X(OPER) X(MODE) X(SERVICE) X(QUIT) X(SQUIT) X(SERVER)                         \
  /* channel operations */                                                                              \
  X(JOIN) X(PART) X(TOPIC) X(NAMES) X(LIST) X(INVITE) X(KICK)                                           \
  /* sending messages */                                                                                \
  X(PRIVMSG) X(NOTICE)                                                                                  \
  /* server queries and commands */                                                                     \
  X(MOTD) X(LUSERS) X(VERSION) X(STATS) X(LINKS) X(TIME) X(CONNECT) X(TRACE) X(ADMIN) X(INFO)           \
  /* service query and commands */                                                                      \
  X(SERVLIST) X(SQUERY)                                                                                 \
  /* user based queries */                                                                              \
  X(WHO) X(WHOIS) X(WHOWAS)                                                                             \
  /* miscellaneous messages */                                                                          \
  X(KILL) X(PING) X(PONG) X(ERROR)                                                                      \
  /* optional features */                                                                               \
  X(AWAY) X(REHASH) X(DIE) X(RESTART) X(SUMMON) X(USERS) X(WALLOPS) X(USERHOST) X(ISON)                 \
  /* IRCv3 commands handled as ordinary ones */                                                         \
  X(CAP) X(AUTHENTICATE) X(ACCOUNT) X(BATCH) X(CHGHOST) X(METADATA) X(MONITOR)

// X(code, name): numeric replies of RFC 1459 and RFC 2812, reserved ones included. 005 carries the
// server's support tokens in practice, hence its name.
#define KIVO_IRC_KNOWN_NUMERICS(X)                                                                         \
  X(1, RPL_WELCOME) X(2, RPL_YOURHOST) X(3, RPL_CREATED) X(4, RPL_MYINFO) X(5, RPL_ISUPPORT)              \
  X(200, RPL_TRACELINK) X(201, RPL_TRACECONNECTING) X(202, RPL_TRACEHANDSHAKE) X(203, RPL_TRACEUNKNOWN)   \
  X(204, RPL_TRACEOPERATOR) X(205, RPL_TRACEUSER) X(206, RPL_TRACESERVER) X(207, RPL_TRACESERVICE)        \
  X(208, RPL_TRACENEWTYPE) X(209, RPL_TRACECLASS) X(210, RPL_TRACERECONNECT) X(211, RPL_STATSLINKINFO)    \
  X(212, RPL_STATSCOMMANDS) X(213, RPL_STATSCLINE) X(214, RPL_STATSNLINE) X(215, RPL_STATSILINE)          \
  X(216, RPL_STATSKLINE) X(217, RPL_STATSQLINE) X(218, RPL_STATSYLINE) X(219, RPL_ENDOFSTATS)             \
  X(221, RPL_UMODEIS) X(231, RPL_SERVICEINFO) X(232, RPL_ENDOFSERVICES) X(233, RPL_SERVICE)               \
  X(234, RPL_SERVLIST) X(235, RPL_SERVLISTEND) X(240, RPL_STATSVLINE) X(241, RPL_STATSLLINE)              \
  X(242, RPL_STATSUPTIME) X(243, RPL_STATSOLINE) X(244, RPL_STATSHLINE) X(245, RPL_STATSSLINE)            \
  X(246, RPL_STATSPING) X(247, RPL_STATSBLINE) X(250, RPL_STATSDLINE) X(251, RPL_LUSERCLIENT)             \
  X(252, RPL_LUSEROP) X(253, RPL_LUSERUNKNOWN) X(254, RPL_LUSERCHANNELS) X(255, RPL_LUSERME)              \
  X(256, RPL_ADMINME) X(257, RPL_ADMINLOC1) X(258, RPL_ADMINLOC2) X(259, RPL_ADMINEMAIL)                  \
  X(261, RPL_TRACELOG) X(262, RPL_TRACEEND) X(263, RPL_TRYAGAIN) X(300, RPL_NONE) X(301, RPL_AWAY)        \
  X(302, RPL_USERHOST) X(303, RPL_ISON) X(305, RPL_UNAWAY) X(306, RPL_NOWAWAY) X(311, RPL_WHOISUSER)      \
  X(312, RPL_WHOISSERVER) X(313, RPL_WHOISOPERATOR) X(314, RPL_WHOWASUSER) X(315, RPL_ENDOFWHO)           \
  X(316, RPL_WHOISCHANOP) X(317, RPL_WHOISIDLE) X(318, RPL_ENDOFWHOIS) X(319, RPL_WHOISCHANNELS)          \
  X(321, RPL_LISTSTART) X(322, RPL_LIST) X(323, RPL_LISTEND) X(324, RPL_CHANNELMODEIS)                    \
  X(325, RPL_UNIQOPIS) X(331, RPL_NOTOPIC) X(332, RPL_TOPIC) X(341, RPL_INVITING) X(342, RPL_SUMMONING)   \
  X(346, RPL_INVITELIST) X(347, RPL_ENDOFINVITELIST) X(348, RPL_EXCEPTLIST) X(349, RPL_ENDOFEXCEPTLIST)   \
  X(351, RPL_VERSION) X(352, RPL_WHOREPLY) X(353, RPL_NAMREPLY) X(361, RPL_KILLDONE) X(362, RPL_CLOSING)  \
  X(363, RPL_CLOSEEND) X(364, RPL_LINKS) X(365, RPL_ENDOFLINKS) X(366, RPL_ENDOFNAMES)                    \
  X(367, RPL_BANLIST) X(368, RPL_ENDOFBANLIST) X(369, RPL_ENDOFWHOWAS) X(371, RPL_INFO) X(372, RPL_MOTD)  \
  X(373, RPL_INFOSTART) X(374, RPL_ENDOFINFO) X(375, RPL_MOTDSTART) X(376, RPL_ENDOFMOTD)                 \
  X(381, RPL_YOUREOPER) X(382, RPL_REHASHING) X(383, RPL_YOURESERVICE) X(384, RPL_MYPORTIS)               \
  X(391, RPL_TIME) X(392, RPL_USERSSTART) X(393, RPL_USERS) X(394, RPL_ENDOFUSERS) X(395, RPL_NOUSERS)    \
  X(401, ERR_NOSUCHNICK) X(402, ERR_NOSUCHSERVER) X(403, ERR_NOSUCHCHANNEL) X(404, ERR_CANNOTSENDTOCHAN) \
  X(405, ERR_TOOMANYCHANNELS) X(406, ERR_WASNOSUCHNICK) X(407, ERR_TOOMANYTARGETS)                       \
  X(408, ERR_NOSUCHSERVICE) X(409, ERR_NOORIGIN) X(411, ERR_NORECIPIENT) X(412, ERR_NOTEXTTOSEND)        \
  X(413, ERR_NOTOPLEVEL) X(414, ERR_WILDTOPLEVEL) X(415, ERR_BADMASK) X(421, ERR_UNKNOWNCOMMAND)         \
  X(422, ERR_NOMOTD) X(423, ERR_NOADMININFO) X(424, ERR_FILEERROR) X(431, ERR_NONICKNAMEGIVEN)           \
  X(432, ERR_ERRONEUSNICKNAME) X(433, ERR_NICKNAMEINUSE) X(436, ERR_NICKCOLLISION)                       \
  X(437, ERR_UNAVAILRESOURCE) X(441, ERR_USERNOTINCHANNEL) X(442, ERR_NOTONCHANNEL)                      \
  X(443, ERR_USERONCHANNEL) X(444, ERR_NOLOGIN) X(445, ERR_SUMMONDISABLED) X(446, ERR_USERSDISABLED)     \
  X(451, ERR_NOTREGISTERED) X(461, ERR_NEEDMOREPARAMS) X(462, ERR_ALREADYREGISTRED)                      \
  X(463, ERR_NOPERMFORHOST) X(464, ERR_PASSWDMISMATCH) X(465, ERR_YOUREBANNEDCREEP)                      \
  X(466, ERR_YOUWILLBEBANNED) X(467, ERR_KEYSET) X(471, ERR_CHANNELISFULL) X(472, ERR_UNKNOWNMODE)       \
  X(473, ERR_INVITEONLYCHAN) X(474, ERR_BANNEDFROMCHAN) X(475, ERR_BADCHANNELKEY)                        \
  X(476, ERR_BADCHANMASK) X(477, ERR_NOCHANMODES) X(478, ERR_BANLISTFULL) X(481, ERR_NOPRIVILEGES)       \
  X(482, ERR_CHANOPRIVSNEEDED) X(483, ERR_CANTKILLSERVER) X(484, ERR_RESTRICTED)                         \
  X(485, ERR_UNIQOPPRIVSNEEDED) X(491, ERR_NOOPERHOST) X(492, ERR_NOSERVICEHOST)                         \
  X(501, ERR_UMODEUNKNOWNFLAG) X(502, ERR_USERSDONTMATCH)

// What a line's command word is. Other: a word the parser does not know; Numeric: three digits.
enum class Command : std::uint8_t {
  Other,
  Numeric,
#define KIVO_IRC_COMMAND_ENUM(name) name,
  KIVO_IRC_KNOWN_COMMANDS(KIVO_IRC_COMMAND_ENUM)
#undef KIVO_IRC_COMMAND_ENUM
};

// The known numeric replies by name: Numeric::RPL_WELCOME == 1.
enum class Numeric : std::uint16_t {
#define KIVO_IRC_NUMERIC_ENUM(code, name) name = code,
  KIVO_IRC_KNOWN_NUMERICS(KIVO_IRC_NUMERIC_ENUM)
#undef KIVO_IRC_NUMERIC_ENUM
};

// Command::Other for a word not in the list (and for three-digit words: see numeric_code).
[[nodiscard]] Command lookup_command(std::string_view word) noexcept;
// The value of a word of exactly three ASCII digits.
[[nodiscard]] std::optional<std::uint16_t> numeric_code(std::string_view word) noexcept;
[[nodiscard]] bool known_numeric(std::uint16_t code) noexcept;
// "PRIVMSG" for Command::PRIVMSG; "" for Other and Numeric.
[[nodiscard]] std::string_view command_name(Command command) noexcept;
// "RPL_WELCOME" for 1; "" for a code not in the list.
[[nodiscard]] std::string_view numeric_name(std::uint16_t code) noexcept;

}  // namespace kivo_core::irc
