# bash completion for quill: its commands, each command's options, and files where they go.
_quill() {
    local cur prev command i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --xtras) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
        --xtras) compopt -o dirnames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --soundfont) COMPREPLY=($(compgen -f -X '!*.@(sf2|SF2|sf3|SF3)' -- "$cur")); compopt -o plusdirs 2>/dev/null; return ;;
        --wav) COMPREPLY=($(compgen -f -X '!*.@(wav|WAV)' -- "$cur")); compopt -o plusdirs 2>/dev/null; return ;;
        --script | -i) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --output | --input | --from | --loop | --tempo | --mute | --seconds | --size | --bars | --gain | --rate) return ;;
    esac
    local options files='!*.@(mid|MID|midi|MIDI|smf|SMF|kar|KAR)'
    case $command in
        '') COMPREPLY=($(compgen -W 'help info inputs methods monitor outputs play record render roll run --xtras --version --help' -- "$cur")); return ;;
        play) options='--output --from --loop --tempo --metronome --mute --seconds --split-channels --soundfont --wav --help' ;;
        render) options='--from --loop --tempo --metronome --mute --seconds --split-channels --soundfont --gain --rate --help'; files='!*.@(mid|MID|midi|MIDI|smf|SMF|kar|KAR|wav|WAV)' ;;
        info) options='--lingo --split-channels --help' ;;
        roll) options='--size --bars --split-channels --help'; files='!*.@(mid|MID|midi|MIDI|smf|SMF|kar|KAR|png|PNG|svg|SVG)' ;;
        monitor) options='--input --thru --seconds --soundfont --help'; files= ;;
        record) options='--input --metronome --count-in --tempo --seconds --soundfont --help' ;;
        run) options='--script -i --soundfont --help'; files='!*.@(ls|lingo)' ;;
        methods) options='--raw --help'; files= ;;
        outputs | inputs) options='--help'; files= ;;
        help) COMPREPLY=($(compgen -W 'help info inputs methods monitor outputs play record render roll run' -- "$cur")); return ;;
        *) return ;;
    esac
    if [[ $cur == -* || -z $files ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -X "$files" -- "$cur"))
        compopt -o plusdirs 2>/dev/null
    fi
}
complete -F _quill quill
