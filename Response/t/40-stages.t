# Stage accessors of PAZ, IIR, FIR, FAP and FAP2 stages: every field read
# back exactly as the file gives it.
use strict;
use warnings;
use Test::More;
use B ();
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages forge complex_array double_array paz_record fir_record fap_record fap2_record);
use Response;

sub kinds {
    return map {
        my $f = B::svref_2object(\$_)->FLAGS;
        $f & B::SVf_NOK ? 'NV' : $f & B::SVf_IOK ? 'IV' : 'other'
    } @_;
}

my $r = load_stages(
    '{"type": "PAZ", "normalization": 3948.58, "frequency": 0.02,
      "poles": [[-0.037004, 0.037016], [-0.037004, -0.037016], [-251.33, 0]],
      "pole_errors": [[1e-6, 2e-6], [3e-6, 4e-6], [0.5, 0]],
      "zeros": [[0, 0], [-1.5e-300, 2.5e300]], "zero_errors": [[0.125, -0.25], [7, 8]]}',
    '{"type": "IIR", "samplerate": 100, "normalization": 0, "frequency": 0,
      "poles": [[0.5, -0.25]], "pole_errors": [[0.01, 0.02]], "zeros": [[-1, 0], [0.75, 0.125]],
      "zero_errors": [[0.1, 0.2], [0.3, 0.4]]}',
    '{"type": "FIR", "samplerate": 40, "decimation_factor": 5, "decimation_offset": 3, "midpoint": 1.5,
      "numerator": [0.25, -0.5, 1e-10], "numerator_errors": [1, 2, 3], "denominator": [], "denominator_errors": []}',
    '{"type": "FIR", "samplerate": 200.5, "decimation_factor": 1, "decimation_offset": 0, "midpoint": 0,
      "numerator": [1], "denominator": [1, -0.9], "denominator_errors": [0.5, 0.25]}',
    '{"type": "FAP", "frequencies": [10, 1, 0.1, 0.01], "amplitudes": [0.5, 1, 1.5, 2],
      "amplitude_errors": [0.1, 0.2, 0.3, 0.4], "phases": [-90, -45, 0, 12.5], "phase_errors": [1, 2, 3, 4]}',
    '{"type": "FAP2", "frequencies": [0.1, 1], "amplitudes": [1, 2], "amplitude_errors_high": [0.1, 0.2],
      "amplitude_errors_low": [0.05, 0.1], "phases": [0, 90], "phase_errors_high": [1, 2],
      "phase_errors_low": [0.5, 1]}',
);
my ($paz, $iir, $fir, $fir2, $fap, $fap2) = map { $_->params } $r->groups;

# [label, object, method, expected list, kind of each value]
my @cases = (
    [ 'PAZ', $paz, 'poles', [ -0.037004, 0.037016, -0.037004, -0.037016, -251.33, 0 ] ],
    [ 'PAZ', $paz, 'pole_errors', [ 1e-6, 2e-6, 3e-6, 4e-6, 0.5, 0 ] ],
    [ 'PAZ', $paz, 'zeros', [ 0, 0, -1.5e-300, 2.5e300 ] ],
    [ 'PAZ', $paz, 'zero_errors', [ 0.125, -0.25, 7, 8 ] ],
    [ 'PAZ', $paz, 'normalization', [ 3948.58, 0.02 ] ],
    [ 'IIR', $iir, 'poles', [ 0.5, -0.25 ] ],
    [ 'IIR', $iir, 'pole_errors', [ 0.01, 0.02 ] ],
    [ 'IIR', $iir, 'zeros', [ -1, 0, 0.75, 0.125 ] ],
    [ 'IIR', $iir, 'zero_errors', [ 0.1, 0.2, 0.3, 0.4 ] ],
    [ 'IIR', $iir, 'normalization', [ 0, 0 ] ],
    [ 'FIR', $fir, 'samplerate', [40] ],
    [ 'FIR', $fir, 'decimation_factor', [5], 'IV' ],
    [ 'FIR', $fir, 'seed_decimation_offset', [3], 'IV' ],
    [ 'FIR', $fir, 'midpoint', [1.5] ],
    [ 'FIR', $fir, 'numerator_coefficients', [ 0.25, -0.5, 1e-10 ] ],
    [ 'FIR', $fir, 'numerator_coefficient_errors', [ 1, 2, 3 ] ],
    [ 'FIR', $fir, 'denominator_coefficients', [] ],
    [ 'FIR', $fir, 'denominator_coefficient_errors', [] ],
    [ 'FIR 2', $fir2, 'samplerate', [200.5] ],
    [ 'FIR 2', $fir2, 'decimation_factor', [1], 'IV' ],
    [ 'FIR 2', $fir2, 'seed_decimation_offset', [0], 'IV' ],
    [ 'FIR 2', $fir2, 'midpoint', [0] ],
    [ 'FIR 2', $fir2, 'numerator_coefficients', [1] ],
    [ 'FIR 2', $fir2, 'numerator_coefficient_errors', [0] ],
    [ 'FIR 2', $fir2, 'denominator_coefficients', [ 1, -0.9 ] ],
    [ 'FIR 2', $fir2, 'denominator_coefficient_errors', [ 0.5, 0.25 ] ],
    [ 'FAP', $fap, 'frequencies', [ 10, 1, 0.1, 0.01 ] ],
    [ 'FAP', $fap, 'amplitudes', [ 0.5, 1, 1.5, 2 ] ],
    [ 'FAP', $fap, 'amplitude_errors', [ 0.1, 0.2, 0.3, 0.4 ] ],
    [ 'FAP', $fap, 'phases', [ -90, -45, 0, 12.5 ] ],
    [ 'FAP', $fap, 'phase_errors', [ 1, 2, 3, 4 ] ],
    [ 'FAP2', $fap2, 'frequencies', [ 0.1, 1 ] ],
    [ 'FAP2', $fap2, 'amplitudes', [ 1, 2 ] ],
    [ 'FAP2', $fap2, 'amplitude_errors_high', [ 0.1, 0.2 ] ],
    [ 'FAP2', $fap2, 'amplitude_errors_low', [ 0.05, 0.1 ] ],
    [ 'FAP2', $fap2, 'phases', [ 0, 90 ] ],
    [ 'FAP2', $fap2, 'phase_errors_high', [ 1, 2 ] ],
    [ 'FAP2', $fap2, 'phase_errors_low', [ 0.5, 1 ] ],
);
for my $case (@cases) {
    my ($label, $obj, $method, $want, $kind) = @$case;
    my @got = $obj->$method;
    is_deeply(\@got, $want, "$label $method") or diag("got: @got");
    is_deeply([ kinds(@got) ], [ (($kind // 'NV')) x @$want ], "$label $method: value kinds");
    # Scalar context: the last value, or undef; never a count.
    my $s = $obj->$method;
    is($s, @$want ? $want->[-1] : undef, "$label $method in scalar context");
}

# Results are copies: changing one leaves the record alone.
{
    my @p = $paz->poles;
    $_ = 0 for @p;
    is(($paz->poles)[0], -0.037004, 'changing returned values changes nothing');
}

# Records by hand: zero and negative counts give empty lists whatever the
# array pointers hold (here: garbage addresses that must not be read).
{
    my $bogus = 8;
    my @empty = (
        [ PazPtr => paz_record(npoles => 0, nzeros => -1, poles => $bogus, pole_errors => $bogus,
                               zeros => $bogus, zero_errors => $bogus, normalization => 2, frequency => 3),
          [qw(poles pole_errors zeros zero_errors)] ],
        [ IirPtr => paz_record(npoles => -7, nzeros => 0, poles => $bogus, zeros => $bogus),
          [qw(poles pole_errors zeros zero_errors)] ],
        [ FirPtr => fir_record(nnum => -1, nden => 0, num_coefs => $bogus, den_coefs => $bogus),
          [qw(numerator_coefficients numerator_coefficient_errors denominator_coefficients
              denominator_coefficient_errors)] ],
        [ FapPtr => fap_record(ntriplets => -3, freqs => $bogus),
          [qw(frequencies amplitudes amplitude_errors phases phase_errors)] ],
        [ Fap2Ptr => fap2_record(ntriplets => 0, freqs => $bogus),
          [qw(frequencies amplitudes amplitude_errors_high amplitude_errors_low phases phase_errors_high
              phase_errors_low)] ],
    );
    for my $case (@empty) {
        my ($class, $bytes, $methods) = @$case;
        my $obj = forge($class, $bytes);
        for my $m (@$methods) {
            is_deeply([ $obj->$m ], [], "$class $m: empty for a count <= 0");
            my $s = $obj->$m;
            ok(!defined $s, "$class $m: undef in scalar context");
        }
    }
    is_deeply([ forge('PazPtr', $empty[0][1])->normalization ], [ 2, 3 ], 'normalization with empty arrays');

    # Counts govern how much is read, however long the arrays are.
    my $poles = complex_array([ 1, 2 ], [ 3, 4 ], [ 5, 6 ]);
    my $obj = forge('PazPtr', paz_record(npoles => 2, poles => $poles, pole_errors => $poles));
    is_deeply([ $obj->poles ], [ 1, 2, 3, 4 ], 'npoles entries, not more');
    my $fir = forge('FirPtr', fir_record(nnum => 1, nden => 2, num_coefs => double_array(9, 9),
        den_coefs => double_array(4, 5, 6), srate => -1, dec_factor => -2147483648, seed_dec_offset => 2147483647));
    is_deeply([ $fir->numerator_coefficients ], [9], 'nnum entries');
    is_deeply([ $fir->denominator_coefficients ], [ 4, 5 ], 'nden entries');
    is_deeply([ $fir->decimation_factor, $fir->seed_decimation_offset, $fir->samplerate ],
        [ -2147483648, 2147483647, -1 ], 'int fields widened with their sign');
}

done_testing;
