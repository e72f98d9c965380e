package Response::Correct;

use strict;
use warnings;

require Response;    # its shared object registers this package's subs too

our $VERSION = '5.3';

sub _croak { require Carp; goto &Carp::croak }

my %UNITS = (dis => 'displacement', vel => 'velocity', acc => 'acceleration', pa => 'pressure',
             map { $_ => $_ } qw(displacement velocity acceleration pressure strain));
my %KNOWN = map { $_ => 1 } qw(units linear taper prefilter water_level);

# The library's options of a correction from ours.
sub _options {
    my ($who, %opt) = @_;
    my @bad = grep { !$KNOWN{$_} } sort keys %opt;
    _croak("Response::Correct::$who: unknown option '$bad[0]'") if @bad;
    my %o = (linear => $opt{linear}, taper => $opt{taper}, prefilter => $opt{prefilter});
    $o{water_level} = $opt{water_level} if exists $opt{water_level};
    if (defined $opt{units}) {
        $o{per} = $UNITS{ lc $opt{units} }
            // _croak("Response::Correct::$who: units '$opt{units}' (expected dis, vel, acc or pa)");
    }
    return \%o;
}

sub fft_grid {
    my ($name, $n, $dt, %opt) = @_;
    _croak('Usage: Response::Correct::fft_grid(NAME, N, DT, units => UNITS)') unless defined $dt;
    my $o = _options('fft_grid', %opt);
    return _grid($name, $n, $dt, $o->{per} // '');
}

sub correct {
    my ($name, $samples, $dt, %opt) = @_;
    _croak('Usage: Response::Correct::correct(NAME, SAMPLES, DT, %OPTIONS)') unless defined $dt;
    return _correct($name, $samples, $dt, _options('correct', %opt));
}

sub remove_response {
    my (%opt) = @_;
    my ($data, $output, $responses) = delete @opt{qw(data output response)};
    my $format = delete $opt{format} // 'float64';
    my $progress = delete $opt{progress};
    _croak('Usage: Response::Correct::remove_response(data => FILE, response => [FILE, ...], output => FILE, ...)')
        unless defined $data && defined $output && defined $responses;
    my @responses = ref $responses eq 'ARRAY' ? @$responses : ($responses);
    _croak('Response::Correct::remove_response: no response files') unless @responses;
    return _remove($data, $output, $format, _options('remove_response', %opt), $progress ? 1 : 0, @responses);
}

1;

__END__

=head1 NAME

Response::Correct - remove the instrument response from recorded data

=head1 SYNOPSIS

  use Response::Correct;

  # A miniSEED recording corrected to velocity through its response.
  Response::Correct::remove_response(
      data     => 'tests/data/waveforms/IU.ANMO.00.BHZ.mseed',
      response => ['tests/data/resp/RESP.IU.ANMO.00.BHZ'],
      output   => '/tmp/anmo-vel.mseed',
      units    => 'vel', prefilter => [0.01, 0.02, 8, 9.5], water_level => 60);

  # Samples in memory, packed doubles in and out (or an array reference).
  my $dt = 0.05;
  my $x  = pack 'd*', map { sin($_ / 10) } 0 .. 999;
  my $v  = Response::Correct::correct(
      'tests/data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2010-02-27', $x, $dt, units => 'vel');
  my @v  = unpack 'd*', $v;

  # The response at the frequencies of a real FFT of N samples.
  my $n    = Response::Correct::fft_length(1000);
  my $grid = Response::Correct::fft_grid(
      'tests/data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ@2010-02-27', $n, $dt, units => 'acc');
  my ($re0, $im0) = unpack 'd2', $grid;    # 0 Hz: 0 + 0i per acceleration

=head1 DESCRIPTION

The correction that turns counts into ground motion (or pressure), as the
field computes it, in the library (C<correct.h>, which documents every
step): the mean (or with C<< linear => 1 >> the least-squares line)
removed; a cosine taper over C<taper> of the samples (default 0.05), half
at each end; zero padding to the smallest length 2^a 3^b 5^c of at least
twice the samples (C<fft_length>); FFTW's forward real transform
X(f) = sum x[n] e^{-2 pi i f n dt}; the response at its frequencies per one
unit of the output (0 at 0 Hz where the conversion divides by i omega); the
water level (C<water_level> dB below the largest response, default 60;
C<< water_level => undef >> for none); the pre-filter C<< prefilter =>
[F1, F2, F3, F4] >> (Hz), a cosine taper in frequency that passes F2 to F3;
the inverse transform, and the trace's own samples.  Output is in metres,
metres per second or metres per second squared (C<units> C<dis>, C<vel>,
C<acc>), pascals (C<pa>) or strain; without C<units>, in the channel's own
quantity in SI units (velocity for C<M/S>, pressure for C<PA>).

The transform's plan of the last even padded length is kept for the
process, so that the next trace of that length (the next day of a
channel) is not planned again; its tables hold about 1.2 times the samples'
memory for a day at 100 Hz.

=head2 remove_response(data => FILE, response => [NAME, ...], output => FILE, %OPTIONS)

Every segment of every channel of the miniSEED file (gaps and overlaps make
segments) corrected through the epoch of the response files that covers it,
matched by code and time (a NAME is C<FILE> or C<FILE#SELECTOR>).  A
segment across two epochs of its channel is split where they change, each
piece corrected through its own; a segment, or part of one, that no epoch
covers or that two cover at once is refused with its code and time.
C<format>: C<float64> (miniSEED of 64-bit samples, the default),
C<float32>, or C<sac> (then C<output> is a folder of one SAC file per
segment, C<NET.STA.LOC.CHA.START.sac>, its IDEP set to the quantity).
C<< progress => 1 >> prints a progress line on standard error.  Returns 1;
croaks with the library's message.

=head2 correct(NAME, SAMPLES, DT, %OPTIONS)

The samples (a string of C<pack "d*">, or an array reference), sampled every
DT seconds, corrected through the epoch NAME loads; returned in the form
they came in.

=head2 fft_grid(NAME, N, DT, units => UNITS), fft_length(N)

The response at the N/2 + 1 frequencies k / (N DT) of a real transform of N
samples, as packed doubles (real, imaginary) per bin; the padded length of a
correction of N samples.

=head1 SEE ALSO

L<Response::Inventory>, L<respeval> (C<--remove-response>), C<correct.h>.

=cut
