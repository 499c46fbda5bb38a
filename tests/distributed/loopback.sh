# The mpirun command line of the rank tests, sourced by them: loopback only,
# shared memory between the ranks (copied through the shared segment, since
# containers often forbid the cross-process reads of the single-copy
# mechanism), more ranks than cores allowed, root allowed (CI runs as root),
# the local launcher (no ssh needed), waiting ranks yielding their core. A
# job that hangs (ranks waiting in unmatched collectives) is ended after
# ORRERY_JOB_SECONDS (120 unless set), and mpirun then fails.
mpirun=("$ORRERY_MPIEXEC" -np "$ranks" --oversubscribe --allow-run-as-root
        --mca plm isolated --mca btl self,vader --mca btl_vader_single_copy_mechanism none
        --mca mpi_yield_when_idle 1 --timeout "${ORRERY_JOB_SECONDS:-120}")
