# Progress lines for a long stage: what it does now and how far in it is.
# Sourced by the stages.
stage_start=$SECONDS
step() {
    echo "--- $1 ($((SECONDS - stage_start)) s into the stage)"
}
