# The floor for start-up: plain wish builds a widget tree like the window's (the clam
# theme with its main named styles, the sign-in card, the main screen's header, server
# table and connection panel) and prints "mapped" once the sign-in card is mapped;
# quenvar-bench times the run until that line.
set BG #0b1220; set BG_PANEL #121a2b; set BG_INPUT #1a2438; set FG #e8eefc; set FG_MUTED #8b9bb8
set ACCENT #3b82f6; set BORDER #243049
wm title . Quenvar; wm geometry . 920x640; wm minsize . 780 520; . configure -background $BG
file mkdir [file join $env(XDG_CONFIG_HOME) Quenvar configs]
ttk::style theme use clam
ttk::style configure . -background $BG -foreground $FG -font {{Segoe UI} 10}
ttk::style configure TFrame -background $BG
ttk::style configure Panel.TFrame -background $BG_PANEL
ttk::style configure TLabel -background $BG -foreground $FG -font {{Segoe UI} 10}
ttk::style configure Muted.TLabel -background $BG -foreground $FG_MUTED -font {{Segoe UI} 9}
ttk::style configure Title.TLabel -background $BG -foreground $FG -font {{Segoe UI Semibold} 16}
ttk::style configure Panel.TLabel -background $BG_PANEL -foreground $FG -font {{Segoe UI} 10}
ttk::style configure PanelMuted.TLabel -background $BG_PANEL -foreground $FG_MUTED -font {{Segoe UI} 9}
ttk::style configure TEntry -fieldbackground $BG_INPUT -foreground $FG -insertcolor $FG -bordercolor $BORDER \
    -lightcolor $BORDER -darkcolor $BORDER -padding 8
ttk::style map TEntry -bordercolor [list focus $BORDER] -lightcolor [list focus $BORDER] -darkcolor [list focus $BORDER]
ttk::style configure Accent.TButton -background $ACCENT -foreground #ffffff -font {{Segoe UI Semibold} 10} \
    -padding {16 10} -borderwidth 0
ttk::style map Accent.TButton -background [list disabled #334155 active #2563eb] -foreground [list disabled #94a3b8]
ttk::style configure Ghost.TButton -background $BG_PANEL -foreground $FG -padding {12 8} -borderwidth 0
ttk::style map Ghost.TButton -background [list active $BG_INPUT]
ttk::style configure Danger.TButton -background #ef4444 -foreground #ffffff -padding {12 8} -borderwidth 0
ttk::style map Danger.TButton -background [list active #dc2626]
ttk::style configure Treeview -background $BG_INPUT -fieldbackground $BG_INPUT -foreground $FG -borderwidth 0 \
    -rowheight 28 -font {{Segoe UI} 10}
ttk::style map Treeview -background [list selected $ACCENT] -foreground [list selected #ffffff]
ttk::style configure Treeview.Heading -background $BG_PANEL -foreground $FG_MUTED -font {{Segoe UI Semibold} 9} -relief flat
ttk::style configure Horizontal.TProgressbar -troughcolor $BG_INPUT -background $ACCENT -bordercolor $BG_INPUT \
    -lightcolor $ACCENT -darkcolor $ACCENT

grid columnconfigure . 0 -weight 1; grid rowconfigure . 0 -weight 1
ttk::frame .c; grid .c -row 0 -column 0 -sticky nsew
grid columnconfigure .c 0 -weight 1; grid rowconfigure .c 0 -weight 1; grid propagate .c 0

ttk::frame .c.login; grid columnconfigure .c.login 0 -weight 1; grid rowconfigure .c.login 0 -weight 1
set k .c.login.card
ttk::frame $k -style Panel.TFrame -padding 32; place $k -relx 0.5 -rely 0.5 -anchor center
ttk::label $k.title -text Quenvar -style Title.TLabel; grid $k.title -row 0 -column 0 -columnspan 2 -sticky w
ttk::label $k.subtitle -text "Windows client \u00b7 same account as the mobile app" -style PanelMuted.TLabel
grid $k.subtitle -row 1 -column 0 -columnspan 2 -sticky w -pady {4 20}
ttk::label $k.userlabel -text Username -style Panel.TLabel; grid $k.userlabel -row 2 -column 0 -sticky w
ttk::entry $k.user -width 36 -style TEntry; grid $k.user -row 3 -column 0 -columnspan 2 -sticky ew -pady {4 12}
ttk::label $k.passlabel -text Password -style Panel.TLabel; grid $k.passlabel -row 4 -column 0 -sticky w
ttk::entry $k.pass -width 36 -show \u2022 -style TEntry; grid $k.pass -row 5 -column 0 -columnspan 2 -sticky ew -pady {4 8}
bind $k.pass <Return> login
set ::remember 1
ttk::checkbutton $k.remember -text "Remember username on this PC" -variable ::remember -onvalue 1 -offvalue 0
grid $k.remember -row 6 -column 0 -columnspan 2 -sticky w -pady {0 16}
ttk::button $k.signin -text "Sign in" -style Accent.TButton -command login
grid $k.signin -row 7 -column 0 -columnspan 2 -sticky ew
ttk::label $k.status -text "" -style PanelMuted.TLabel; grid $k.status -row 8 -column 0 -columnspan 2 -sticky w -pady {12 0}
ttk::progressbar $k.progress -mode indeterminate -length 280 -style Horizontal.TProgressbar
grid $k.progress -row 9 -column 0 -columnspan 2 -sticky ew -pady {8 0}; grid remove $k.progress

set m .c.main
ttk::frame $m; grid columnconfigure $m 0 -weight 1; grid rowconfigure $m 1 -weight 1
ttk::frame $m.header -padding {16 12 16 12}; grid $m.header -row 0 -column 0 -sticky ew
grid columnconfigure $m.header 1 -weight 1
ttk::label $m.header.title -text Quenvar -style Title.TLabel; grid $m.header.title -row 0 -column 0 -sticky w
ttk::label $m.header.user -text "" -style Muted.TLabel; grid $m.header.user -row 0 -column 1 -sticky e -padx 12
ttk::button $m.header.signout -text "Sign out" -style Ghost.TButton -command logout
grid $m.header.signout -row 0 -column 2 -sticky e
set b $m.body
ttk::frame $b -padding {16 0 16 16}; grid $b -row 1 -column 0 -sticky nsew
grid columnconfigure $b 0 -weight 3; grid columnconfigure $b 1 -weight 2; grid rowconfigure $b 0 -weight 1
set s $b.servers
ttk::frame $s -style Panel.TFrame -padding 12; grid $s -row 0 -column 0 -sticky nsew -padx {0 8}
grid columnconfigure $s 0 -weight 1; grid rowconfigure $s 2 -weight 1
ttk::frame $s.top -style Panel.TFrame; grid $s.top -row 0 -column 0 -sticky ew; grid columnconfigure $s.top 0 -weight 1
ttk::label $s.top.title -text Servers -style Panel.TLabel; grid $s.top.title -row 0 -column 0 -sticky w
ttk::button $s.top.refresh -text Refresh -style Ghost.TButton -command refresh
grid $s.top.refresh -row 0 -column 1 -sticky e
ttk::frame $s.filter -style Panel.TFrame; grid $s.filter -row 1 -column 0 -sticky ew -pady 8
grid columnconfigure $s.filter 0 -weight 1
ttk::entry $s.filter.entry; grid $s.filter.entry -row 0 -column 0 -sticky ew
bind $s.filter.entry <KeyRelease> filter
ttk::label $s.filter.label -text Filter -style PanelMuted.TLabel; grid $s.filter.label -row 0 -column 1 -padx {8 0}
ttk::treeview $s.tree -columns {country city ip name} -show headings -selectmode browse
foreach {c h w} {country CC 48 city City 140 ip IP 120 name Host 160} {
  $s.tree heading $c -text $h; $s.tree column $c -width $w
}
$s.tree column country -anchor center
grid $s.tree -row 2 -column 0 -sticky nsew
bind $s.tree <<TreeviewSelect>> select
ttk::scrollbar $s.scroll -orient vertical -command [list $s.tree yview]
$s.tree configure -yscrollcommand [list $s.scroll set]
grid $s.scroll -row 2 -column 1 -sticky ns
set c $b.conn
ttk::frame $c -style Panel.TFrame -padding 16; grid $c -row 0 -column 1 -sticky nsew -padx {8 0}
grid columnconfigure $c 0 -weight 1
ttk::label $c.title -text Connection -style Panel.TLabel; grid $c.title -row 0 -column 0 -sticky w
ttk::label $c.selected -text "Select a server, then Connect" -style PanelMuted.TLabel
grid $c.selected -row 1 -column 0 -sticky w -pady {8 16}
ttk::button $c.connect -text Connect -style Accent.TButton; grid $c.connect -row 2 -column 0 -sticky ew
ttk::button $c.disconnect -text Disconnect -style Danger.TButton; $c.disconnect state disabled
grid $c.disconnect -row 3 -column 0 -sticky ew -pady {8 0}
ttk::label $c.status -text "Not connected" -style Panel.TLabel; grid $c.status -row 4 -column 0 -sticky w -pady {20 4}
ttk::label $c.detail -text "" -style PanelMuted.TLabel -wraplength 280 -justify left
grid $c.detail -row 5 -column 0 -sticky nw -pady {4 0}
ttk::progressbar $c.progress -mode indeterminate -style Horizontal.TProgressbar
grid $c.progress -row 6 -column 0 -sticky ew -pady {16 0}; grid remove $c.progress
ttk::label $c.account -text "" -style PanelMuted.TLabel -wraplength 280; grid $c.account -row 7 -column 0 -sticky sw -pady {24 0}

grid .c.login -row 0 -column 0 -sticky nsew
focus $k.user
wm protocol . WM_DELETE_WINDOW {destroy .}

# Until the sign-in card is mapped (at most 1000 rounds of update), then one update more
# for its first paint: what startup_probe does in the real window.
for {set i 0} {$i < 1000 && ![winfo ismapped $k]} {incr i} { update }
update
puts mapped
flush stdout
exit 0
