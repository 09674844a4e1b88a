# bash completion for levelscope-host: its commands, each command's options,
# the items of the Levelscope module's lists, and files where a path goes.
_levelscope_host() {
    local cur prev command word
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=""
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            run|validate|live) command=$word; break ;;
        esac
    done

    case $prev in
        --module)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0 ;;
        --csv|--wav|--json|--record)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0 ;;
        --plot)
            COMPREPLY=($(compgen -f -X '!*.png' -- "$cur") $(compgen -d -- "$cur"))
            return 0 ;;
        --ballistics)
            # One item, all, or a list: complete the item after the last comma.
            local done=${cur%,*} last=${cur##*,} item
            [ "$done" = "$cur" ] && done="" || done="$done,"
            for item in VU PPM Peak Headroom; do
                [[ $item == "$last"* ]] && COMPREPLY+=("$done$item")
            done
            if [ -z "$done" ] && [[ all == "$cur"* ]]; then COMPREPLY+=(all); fi
            return 0 ;;
        --output-type)
            COMPREPLY=($(compgen -W "dB linear" -- "$cur"))
            return 0 ;;
        --plot-scale)
            COMPREPLY=($(compgen -W "db linear" -- "$cur"))
            return 0 ;;
        --block|--rate|--tail|--at|--seed|--only|--timeout|--csv-every|--channels|--connect|--client|--duration)
            return 0 ;;
    esac

    case $command in
        "")
            COMPREPLY=($(compgen -W "run validate live --help --version" -- "$cur")) ;;
        run)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help --module --ballistics --output-type --at --block --rate --tail
                    --csv --csv-every --wav --plot --plot-scale --json --timeout" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        validate)
            COMPREPLY=($(compgen -W "--help --module --seed --only --timeout --json" -- "$cur")) ;;
        live)
            COMPREPLY=($(compgen -W "--help --module --channels --connect --client --ballistics --output-type --at
                --duration --quiet --record --wav --csv --csv-every --json" -- "$cur")) ;;
    esac
}
complete -o filenames -F _levelscope_host levelscope-host
